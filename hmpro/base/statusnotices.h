// Status notices from worker threads to the user interface. Workers never
// touch windows: these calls hand the notice to whichever front end runs
// (the tray window, or the headless loop) and return at once.
#pragma once

#include <string>

// The status text block: 64 bytes, NUL-terminated; whoever ends up holding
// it frees it, exactly once.
inline constexpr size_t kStatusTextSize = 64;
char* NewStatusText(const char* text);  // a block holding text, cut to fit
void FreeStatusText(char* block);

void ShowStatusPopup();
void HideStatusPopup();
// Hands the block over; when no pop-up can take it, it is freed here.
void SetStatusPopupText(char* block);

// The message of the last failed listener start, and its notice.
std::string GetListenerErrorText();
void SetListenerErrorText(const std::string& text);
void PostListenerFailure();

// Tells the user, once, that settings cannot be saved (Hive's unsaved
// handler): the front end that runs shows it, or the next one installed
// does; without a front end (headless) the log's line is all.
void PostSettingsNotSaved(const std::string& folder, const std::string& reason);
// The text of that notice.
std::string SettingsNotSavedText(const std::string& folder, const std::string& reason);

// What a front end implements. Calls arrive on worker threads and must
// only queue the notice. DeliverText takes the block and returns true, or
// returns false (no pop-up) and leaves the block to the caller.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool DeliverText(char* block) = 0;
  virtual void ListenerFailed() = 0;
  // Shows a notice text (settings that cannot be saved); a front end
  // without a screen leaves it to the log.
  virtual void Notice(const std::string& /*text*/) {}
};

// Installs the front end's sink (null: notices are dropped). A call in
// progress on a worker ends before SetStatusSink returns, so a front end
// may remove itself and go while workers still run; a sink must not call
// SetStatusSink from its own methods.
void SetStatusSink(StatusSink* sink);
