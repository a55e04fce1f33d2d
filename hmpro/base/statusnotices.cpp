// Status notices from workers handed to the front end that runs, and the
// listener's error text.
#include "statusnotices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<StatusSink*> g_sink{nullptr};
std::mutex g_errorMutex;
std::string g_listenerError;

}  // namespace

char* NewStatusText(const char* text) {
  char* block = static_cast<char*>(calloc(kStatusTextSize, 1));
  if (block && text) strncpy(block, text, kStatusTextSize - 1);
  return block;
}

void FreeStatusText(char* block) { free(block); }

void SetStatusSink(StatusSink* sink) { g_sink = sink; }

void ShowStatusPopup() {
  if (StatusSink* s = g_sink.load()) s->Show();
}

void HideStatusPopup() {
  if (StatusSink* s = g_sink.load()) s->Hide();
}

void SetStatusPopupText(char* block) {
  if (!block) return;
  StatusSink* s = g_sink.load();
  if (!s || !s->DeliverText(block)) FreeStatusText(block);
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
  if (StatusSink* s = g_sink.load()) s->ListenerFailed();
}
