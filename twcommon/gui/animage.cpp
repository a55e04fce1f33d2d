// AnImage: loading bitmap files and GIF resources into a wxBitmap with a
// palette, drawing them 1:1, sizing a window to them; and the message
// pump that keeps the window thread responsive while a GIF decodes.
#include "animage.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/thread.h>

#include "bmpreader.h"
#include "imagestream.h"
#include "platform/paths.h"

wxDEFINE_EVENT(wxEVT_CANCEL_GIF, wxCommandEvent);

namespace {

// Resource files are our own pictures; anything larger is not one.
constexpr std::streamsize kMaxResourceBytes = 16 * 1024 * 1024;
// Attempts of SizeWnd: a menu bar that wraps changes the client height
// with the width, so an exact match may never come.
constexpr int kSizeWndTries = 10;

// Sees every event of the application: a "CancelGIF" event posted to any
// window stops the running decode. Registered the first time the pump
// runs, removed when the library unloads.
class CancelGifFilter : public wxEventFilter {
 public:
  ~CancelGifFilter() override {
    if (m_added) wxEvtHandler::RemoveFilter(this);
  }
  void Register() {
    if (m_added) return;
    wxEvtHandler::AddFilter(this);
    m_added = true;
  }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_CANCEL_GIF) return Event_Skip;
    tw::RequestGifCancel();
    return Event_Processed;
  }

 private:
  bool m_added = false;
};

CancelGifFilter gCancelFilter;

// Runs between rows: dispatches what waits for the window thread. The
// decoder itself sees the cancel request the filter made.
bool PumpMessages() {
  if (wxTheApp == nullptr || !wxThread::IsMain()) return false;
  gCancelFilter.Register();
  wxTheApp->Yield(true);  // a loop of its own when none runs yet
  return false;
}

// Closes a file descriptor when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (m_fd >= 0) close(m_fd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::string ResourcePath(unsigned id, const std::string& type) {
  return tw::ProgramFolder() + "/resources/" + std::to_string(id) + "." + type;
}

AnImage::AnImage() = default;
AnImage::~AnImage() = default;

unsigned AnImage::SysDepth() {
  if (wxTheApp == nullptr) return 0;
  int depth = wxDisplayDepth();
  return depth > 0 ? static_cast<unsigned>(depth) : 0;
}

bool AnImage::Load(const std::string& file, const std::string& file8) {
  if (file.empty()) return false;
  if (IsLoaded()) return true;
  std::string name = (!file8.empty() && SysDepth() >= 8) ? file8 : file;
  if (name.find('/') == std::string::npos) name = tw::ProgramFolder() + "/" + name;
  FileHandle handle(name);
  if (handle.fd() < 0) return false;
  tw::Dib dib;
  {
    tw::ImageStream stream(tw::OpenFileStream(handle.fd()));
    if (!stream || !tw::ReadBmp(stream.id(), dib)) return false;
  }
  return MakeBitmap(dib);
}

bool AnImage::Load(Fmt fmt, unsigned resId, unsigned resId8) {
  if (IsLoaded()) return true;
  if (fmt != Fmt::GIF) return false;
  unsigned id = (resId8 != 0 && SysDepth() >= 8) ? resId8 : resId;
  std::ifstream in(ResourcePath(id, "gif"), std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> data;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.insert(data.end(), buf, buf + in.gcount());
    if (static_cast<std::streamsize>(data.size()) > kMaxResourceBytes) return false;
  }
  return LoadGif(data.data(), data.size());
}

bool AnImage::LoadGif(const uint8_t* data, size_t size) {
  if (IsLoaded()) return true;
  tw::GifList list;
  m_lastGif = tw::ParseGif(data, size, list, PumpMessages);
  if (m_lastGif != tw::GifResult::Ok) return false;
  tw::Dib dib;
  m_lastGif = tw::GifToDib(list, 0, dib, PumpMessages);
  if (m_lastGif != tw::GifResult::Ok) return false;
  return MakeBitmap(dib);
}

bool AnImage::LoadDib(const tw::Dib& dib) {
  if (IsLoaded()) return true;
  return MakeBitmap(dib);
}

bool AnImage::MakeBitmap(const tw::Dib& dib) {
  if (dib.Empty()) return false;
  const int w = dib.Width(), h = dib.Height();
  wxImage image(w, h, false);
  if (!image.IsOk()) return false;
  unsigned char* rgb = image.GetData();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      tw::RgbColour c = dib.PixelAt(x, y);
      *rgb++ = c.red;
      *rgb++ = c.green;
      *rgb++ = c.blue;
    }
  std::vector<tw::RgbColour> colours = dib.PaletteColours();
  wxPalette palette;
  if (!colours.empty()) {
    std::vector<unsigned char> r, g, b;
    for (const tw::RgbColour& c : colours) {
      r.push_back(c.red);
      g.push_back(c.green);
      b.push_back(c.blue);
    }
    palette.Create(static_cast<int>(colours.size()), r.data(), g.data(), b.data());
  }
  wxBitmap bitmap(image);
  if (!bitmap.IsOk()) return false;
  m_bitmap = bitmap;
  m_palette = palette;
  m_width = static_cast<unsigned>(bitmap.GetWidth());
  m_height = static_cast<unsigned>(bitmap.GetHeight());
  return true;
}

void AnImage::Draw(wxDC& dc, int x, int y) const {
  if (!m_bitmap.IsOk() || !dc.IsOk()) return;
  wxMemoryDC memory;
  memory.SelectObjectAsSource(m_bitmap);
  if (!memory.IsOk()) return;
  if (m_palette.IsOk()) memory.SetPalette(m_palette);
  dc.Blit(x, y, m_bitmap.GetWidth(), m_bitmap.GetHeight(), &memory, 0, 0, wxCOPY);
  memory.SelectObject(wxNullBitmap);
}

bool AnImage::SizeWnd(wxWindow* wnd) const {
  if (!m_bitmap.IsOk() || wnd == nullptr) return false;
  const wxSize wanted = Size();
  for (int i = 0; i < kSizeWndTries && wnd->GetClientSize() != wanted; ++i)
    wnd->SetSize(wanted + (wnd->GetSize() - wnd->GetClientSize()));
  return true;
}
