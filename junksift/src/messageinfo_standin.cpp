// Stand-ins for the session's answers about the message under check until
// the mailbox analysis defines them: size 0, never header-only, and a
// download with nothing to do. Weak, so the session's definitions win.
__attribute__((weak)) bool CurrentSessionDownloadMessage() { return true; }
__attribute__((weak)) int CurrentSessionMessageSize() { return 0; }
__attribute__((weak)) bool CurrentSessionMessageHeaderOnly() { return false; }
