// The start-up sweep of the state folder: what sessions that died left
// there and no mailbox state file names.
#pragma once

// At program start (no session alive), in "<data root>/state":
//   msg<spool id>.msg      removed unless a state file (*.dat) names it
//   msg<spool id>.msg_whole, msg<spool id>.msg_temp
//                          removed (a download or rewrite that never ended)
//   session<hex>.log       removed (a dead session's collection report)
//   files the virus scanner kept there (named in kept.txt)
//                          removed once older than kKeptFileDays
// When a state file cannot be read, no spool file is removed: it might be
// named there. Each removal is logged ("Deleted %s").
void SweepStateFolder();
