// Status notices: workers hand text blocks over without waiting; a block
// that no pop-up takes is freed on the worker's side (the sanitizer build
// reports a leak or a double free).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "statusnotices.h"

namespace {

class FakeSink : public StatusSink {
 public:
  void Show() override { ++shows; }
  void Hide() override { ++hides; }
  bool DeliverText(char* block) override {
    if (!popupExists) return false;
    texts.emplace_back(block);
    FreeStatusText(block);  // the receiving side frees what it took
    return true;
  }
  void ListenerFailed() override { ++failures; }

  bool popupExists = false;
  int shows = 0, hides = 0, failures = 0;
  std::vector<std::string> texts;
};

TEST(StatusNotices, TextIsCutToTheBlockAndFreedWhenNoPopupTakesIt) {
  FakeSink sink;
  SetStatusSink(&sink);
  std::string longText(200, 'x');
  char* block = NewStatusText(longText.c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(strlen(block), kStatusTextSize - 1);
  SetStatusPopupText(block);  // no pop-up: freed here
  EXPECT_TRUE(sink.texts.empty());

  sink.popupExists = true;
  SetStatusPopupText(NewStatusText("Checking message 2 of 5"));
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0], "Checking message 2 of 5");

  SetStatusSink(nullptr);
  SetStatusPopupText(NewStatusText("nobody listens"));  // freed, no crash
  ShowStatusPopup();
  HideStatusPopup();
  EXPECT_EQ(sink.shows, 0);
}

TEST(StatusNotices, ListenerFailureCarriesItsText) {
  FakeSink sink;
  SetStatusSink(&sink);
  SetListenerErrorText("Unable to listen on port 110");
  PostListenerFailure();
  EXPECT_EQ(sink.failures, 1);
  EXPECT_EQ(GetListenerErrorText(), "Unable to listen on port 110");
  SetStatusSink(nullptr);
}

TEST(StatusNotices, ManyWorkersAtOnce) {
  FakeSink sink;
  sink.popupExists = false;
  SetStatusSink(&sink);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([] {
      for (int n = 0; n < 1000; ++n) SetStatusPopupText(NewStatusText("busy"));
    });
  for (auto& w : workers) w.join();
  SetStatusSink(nullptr);
  EXPECT_TRUE(sink.texts.empty());
}

// The tray window removes its sink when it closes, while sessions may still
// run: a notice being handed over at that moment ends before the window
// goes, and none reaches it afterwards.
TEST(StatusNotices, RemovingTheSinkWaitsForTheCallInProgress) {
  class SlowSink : public FakeSink {
   public:
    bool DeliverText(char* block) override {
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FreeStatusText(block);
      done = true;
      return true;
    }
    std::atomic<bool> entered{false}, release{false}, done{false};
  };
  SlowSink sink;
  SetStatusSink(&sink);
  std::thread worker([] { SetStatusPopupText(NewStatusText("Checking message 1 of 1")); });
  while (!sink.entered) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread closing([&] {
    SetStatusSink(nullptr);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(removed) << "the sink was removed while a worker was still inside it";
  sink.release = true;
  closing.join();
  worker.join();
  EXPECT_TRUE(sink.done);
  SetStatusPopupText(NewStatusText("after"));  // no sink: freed here
}

}  // namespace
