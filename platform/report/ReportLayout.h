// The declarative report layout (docs/layout-format.md): JSON with comments, measures in
// millimetres. A layout is read from a file or from bytes; a variant names its base with
// "extends" and replaces, removes or adds bands and elements by id.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/server/KarstX.h"

namespace fb::report {

// A layout that cannot be used: missing, unreadable, malformed, of another designer, or with an
// element this engine does not know. Names the file, the element and the cause.
class ELayoutError : public fb::platform::EModeloRelatorio {
 public:
  ELayoutError(std::string file, std::string element, std::string cause);
  const std::string& file() const { return file_; }
  const std::string& element() const { return element_; }
  const std::string& cause() const { return cause_; }

 private:
  std::string file_, element_, cause_;
};

struct Condition {
  enum class Kind { Always, Field, Param, All, Any };
  Kind kind = Kind::Always;
  bool negate = false;
  std::string name;                       // field or parameter
  std::optional<std::vector<std::string>> in;  // value among these
  std::optional<bool> empty;              // value empty (after trimming) or not
  std::vector<Condition> parts;           // All / Any
};

struct Element {
  enum class Type { Text, Line, Rect, Image, Code128, QrCode, Stamp };
  std::string id;
  Type type = Type::Text;
  double x = 0, y = 0, w = 0, h = 0;      // a line goes from (x, y) to (x + w, y + h)
  std::string text;                       // template: {Field}, {Field:mask}, {$Param}, {#page}, {#pages}
  std::string title;                      // caption of a titled box, drawn in its top-left corner
  std::string mask;                       // applied to the whole text
  std::string lookup;                     // parameter (or "file:NAME") naming a key=value file the text is looked up in
  std::string lookupDefault;              // template printed when the lookup finds no line for the text
  double fontSize = 0;                    // 0: the layout's default
  double minFontSize = 0;                 // 0: the layout's minimum
  bool bold = false, italic = false;
  std::string align = "left";             // left, center, right
  std::string valign = "top";             // top, middle, bottom
  bool wrap = false;                      // break into lines within the width
  bool grow = false;                      // in a growing band: the band grows to show every line
  bool border = false;                    // frame around the element's rectangle
  double lineWidth = 0.2;
  std::string color = "#000000";
  std::string fill;                       // rectangle fill colour; empty: none
  std::string source;                     // image: "logo", "field:NAME" or "file:NAME"
  double angle = 0;                       // stamp rotation, degrees counter-clockwise; texts: 0 or 90
  // Stamps of an overlay band: placed, once the page is laid out, in the tallest stretch of its
  // body that nothing printed occupies across the stamp's width (see docs/layout-format.md).
  bool free = false;
  // Texts: the body band (by id) that prints the lines that do not fit this element's box.
  std::string overflow;
  Condition when;
};

struct Band {
  enum class Kind { Header, Footer, Body, Detail, Overlay };  // overlay: drawn over the page, from its top margin
  enum class Pages { All, First, Continuation };
  std::string id;
  Kind kind = Kind::Body;
  Pages pages = Pages::All;
  double height = 0;
  std::vector<Element> elements;
  Condition when;
  // Detail bands: the dataset path from the master record ("DadosItens", or from a top dataset
  // "Dados/DadosItens/DadosLotesRastreabilidade"), a column header repeated on each page, nested
  // bands printed under each row, and whether an all-empty record prints.
  std::string dataset;
  std::shared_ptr<Band> columnHeader;
  std::vector<Band> children;
  bool printEmpty = false;
  bool frame = false;                     // detail: a frame from the column header to the body's bottom
  int columns = 1;                        // detail: rows side by side, this many across the body
  // Body bands: a growing text that does not fit in the rest of the page continues in the same
  // band at the top of the next page's body (never cut, never shrunk).
  bool split = false;
};

struct Layout {
  int version = 1;
  std::filesystem::path file;             // where it was read from; empty for bytes
  std::string name;                       // file name or "(bytes)" for messages
  std::string title, author;
  double pageWidth = 210, pageHeight = 297;
  bool landscape = false;
  double marginLeft = 5, marginTop = 5, marginRight = 5, marginBottom = 5;
  std::string fontFamily = "Liberation Sans";
  double fontSize = 7, minFontSize = 5;
  std::string master;                     // top dataset whose records each start a document
  std::string imagesFolder = "imagens";   // relative to the layout's folder
  std::vector<Band> bands;
  // Ids of the bands that print only what an element's "overflow" hands them.
  std::vector<std::string> overflowBands;

  double width() const { return landscape ? pageHeight : pageWidth; }
  double height() const { return landscape ? pageWidth : pageHeight; }
};

// Reads a layout file (found without regard to case). `searchFolders` are where a base named by
// "extends" is looked for after the layout's own folder.
Layout loadLayoutFile(const std::filesystem::path& file,
                      const std::vector<std::filesystem::path>& searchFolders = {});
// The same layout kept for the process: read once, and read again only when the file or one of
// its bases has changed (another inode, size or modification time) since it was read.
std::shared_ptr<const Layout> cachedLayoutFile(const std::filesystem::path& file,
                                               const std::vector<std::filesystem::path>& searchFolders = {});
// Reads a layout from bytes; `name` appears in messages.
Layout loadLayoutBytes(const std::string& bytes, const std::string& name = "(modelo)",
                       const std::vector<std::filesystem::path>& searchFolders = {});

}  // namespace fb::report
