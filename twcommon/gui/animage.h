// AnImage: a picture loaded from a bitmap file or from one of the
// program's GIF resources, drawn 1:1 into a wx device context; a subject
// (observer.h) that windows can observe. The program's resources are the
// files "resources/<id>.gif" beside the program (ResourcePath).
#pragma once

#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/event.h>
#include <wx/palette.h>
#include <wx/window.h>

#include "dib.h"
#include "gifdecoder.h"
#include "observer.h"

#define TW_GUI_EXPORT __attribute__((visibility("default")))

// Posted (wxQueueEvent) to any window of the thread that loads a GIF, it
// stops the running decode after its current row: the load fails.
wxDECLARE_EXPORTED_EVENT(TW_GUI_EXPORT, wxEVT_CANCEL_GIF, wxCommandEvent);

// The file that holds resource id of the given type ("gif", "png"):
// <program folder>/resources/<id>.<type>.
TW_GUI_EXPORT std::string ResourcePath(unsigned id, const std::string& type);

class TW_GUI_EXPORT AnImage : public ASubject {
 public:
  // Resource formats of Load(Fmt, ...).
  enum class Fmt { GIF = 1 };

  AnImage();
  ~AnImage() override;

  // Colour depth of the screen (bits a pixel); 0 without a display.
  static unsigned SysDepth();

  // Loads a bitmap file; file8 (when given) on screens of 8 bits or more.
  // A name without "/" is taken from the program folder. True at once,
  // reading nothing, when a picture is already loaded.
  bool Load(const std::string& file, const std::string& file8 = {});
  // Loads resource id (resId8, when not 0, on screens of 8 bits or more).
  bool Load(Fmt fmt, unsigned resId, unsigned resId8 = 0);
  // The same from bytes in memory (a GIF) or a Dib already read; true at
  // once when loaded.
  bool LoadGif(const uint8_t* data, size_t size);
  bool LoadDib(const tw::Dib& dib);

  // Draws the picture with its top-left corner at (x, y); nothing
  // without a picture.
  void Draw(wxDC& dc, int x, int y) const;
  // Makes the window's client area the picture's size (up to 10 tries);
  // false without a picture or window.
  bool SizeWnd(wxWindow* wnd) const;

  bool IsLoaded() const { return m_bitmap.IsOk(); }
  const wxBitmap& Bitmap() const { return m_bitmap; }
  // The palette of a picture with a colour table of at most 256 colours;
  // not IsOk() otherwise.
  const wxPalette& Palette() const { return m_palette; }
  wxSize Size() const { return wxSize(static_cast<int>(m_width), static_cast<int>(m_height)); }
  unsigned Width() const { return m_width; }
  unsigned Height() const { return m_height; }

  // Result of the last GIF parse or conversion (tw::GifResult::Ok when it
  // was not a GIF).
  tw::GifResult LastGifResult() const { return m_lastGif; }

 private:
  bool MakeBitmap(const tw::Dib& dib);

  wxBitmap m_bitmap;
  wxPalette m_palette;
  unsigned m_width = 0;
  unsigned m_height = 0;
  tw::GifResult m_lastGif = tw::GifResult::Ok;
};
