// Status notices from workers handed to the front end that runs, and the
// listener's error text.
#include "statusnotices.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The sink is used only under gSinkMutex, so that a front end that removes
// itself (its window closing while sessions still run) waits for a call in
// progress and is never called after SetStatusSink returns. The sink only
// queues, so the lock is held briefly.
std::mutex gSinkMutex;
StatusSink* gSink = nullptr;
std::mutex g_errorMutex;
std::string g_listenerError;
// A notice no front end has shown yet (under gSinkMutex).
std::string gPendingNotice;

}  // namespace

char* NewStatusText(const char* text) {
  char* block = static_cast<char*>(calloc(kStatusTextSize, 1));
  if (block && text) strncpy(block, text, kStatusTextSize - 1);
  return block;
}

void FreeStatusText(char* block) { free(block); }

void SetStatusSink(StatusSink* sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = sink;
  if (gSink && !gPendingNotice.empty()) gSink->Notice(std::exchange(gPendingNotice, {}));
}

std::string SettingsNotSavedText(const std::string& folder, const std::string& reason) {
  return "Hollowmere Pro cannot save its settings in " + folder + " (" + reason +
         "). Until that is mended, changes to the settings are lost when it stops, and mail may be "
         "delivered unchecked. The log has the details.";
}

void PostSettingsNotSaved(const std::string& folder, const std::string& reason) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  const std::string text = SettingsNotSavedText(folder, reason);
  if (gSink)
    gSink->Notice(text);
  else
    gPendingNotice = text;
}

void ShowStatusPopup() {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gSink) gSink->Show();
}

void HideStatusPopup() {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gSink) gSink->Hide();
}

void SetStatusPopupText(char* block) {
  if (!block) return;
  std::unique_lock<std::mutex> lock(gSinkMutex);
  if (gSink && gSink->DeliverText(block)) return;
  lock.unlock();
  FreeStatusText(block);
}

std::string GetListenerErrorText() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  return g_listenerError;
}

void SetListenerErrorText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_listenerError = text;
}

void PostListenerFailure() {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gSink) gSink->ListenerFailed();
}
