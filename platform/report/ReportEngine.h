// Lays a layout out over report data into pages of drawing primitives, then paints them: vector
// PDF through QPdfWriter (text stays text, fonts embedded, codes and rules as vectors), PNG
// through QImage, and HTML whose pages are inline SVG. Needs a QGuiApplication (offscreen when
// headless); ensureGuiApplication() makes one for programs that have none.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/ReportData.h"
#include "platform/report/ReportLayout.h"

class QImage;
class QPainter;

namespace fb::report {

// Parameters of a report: "key=value" lines, keys compared without regard to case, the first
// line of a key counting.
class ReportParams {
 public:
  ReportParams() = default;
  static ReportParams parse(const std::string& text);
  void set(const std::string& key, const std::string& value);
  // Empty when absent.
  std::string value(const std::string& key) const;
  bool has(const std::string& key) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct FontSpec {
  std::string family;
  double size = 7;  // points
  bool bold = false, italic = false;
};

struct Primitive {
  enum class Kind { Text, Line, Rect, Image, Bars };
  Kind kind = Kind::Text;
  double x = 0, y = 0, w = 0, h = 0;  // mm; text: (x, y) is the baseline start of one line
  std::string text;
  FontSpec font;
  unsigned color = 0x000000, fill = 0xFFFFFFFF;  // fill 0xFFFFFFFF: none
  double lineWidth = 0.2;
  double angle = 0;                   // text: rotation around (x, y), degrees counter-clockwise
  bool mark = false;                  // text of a stamp (a mark over the page, not a value)
  std::shared_ptr<const QImage> image;
  std::shared_ptr<const std::vector<double>> bars;  // x, y, w, h quadruples in mm
};

struct ReportPage {
  std::vector<Primitive> items;
};

struct ReportDocument {
  double width = 210, height = 297;   // mm
  std::string title, author;
  std::vector<ReportPage> pages;
};

struct RenderContext {
  std::string logoFile;               // file printed by images whose source is "logo"
  // Files the program names for this print: images with the source "file:NAME" and lookups
  // written "file:NAME". A name absent here shows nothing.
  std::vector<std::pair<std::string, std::string>> files;
  std::string file(const std::string& name) const;
};

// Creates a QGuiApplication when the process has none (offscreen when there is no display).
void ensureGuiApplication();

// Measures text as the PDF prints it.
double textWidth(const FontSpec& font, const std::string& text);

// Lays out the pages. Throws ELayoutError for what only shows when laying out (an unknown mask).
ReportDocument layoutReport(const Layout& layout, const ReportData& data, const ReportParams& params,
                            const RenderContext& context = {});

// Writes the PDF (through a temporary file beside it, then renamed).
void writePdf(const ReportDocument& doc, const std::filesystem::path& file);
// The PDF as bytes.
std::string pdfBytes(const ReportDocument& doc);
// The HTML export: each page an inline SVG.
std::string htmlExport(const ReportDocument& doc);
// One page as a picture.
QImage renderPageImage(const ReportDocument& doc, int page, double dpi);

// Masks of the layout format (docs/layout-format.md): `out` receives the value as the mask prints
// it; a value the mask does not fit is left as it is. False for a mask this engine does not know.
bool applyMask(const std::string& mask, const std::string& value, std::string& out);
bool knownMask(const std::string& mask);

}  // namespace fb::report
