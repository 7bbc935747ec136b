// report-render: a layout, print data and parameters to a PDF (or HTML) and, optionally, PNG
// pictures of its pages.
//
//   report-render --layout FILE --data FILE [--params FILE] [--logo FILE]
//                 [--pdf OUT.pdf] [--html OUT.html] [--png PREFIX] [--dpi N]
#include <QGuiApplication>
#include <QImage>

#include <iostream>
#include <string>

#include "common/Paths.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportLayout.h"

using namespace fb::report;

// Lays the report out once and writes each requested output from that same document, so the PDF,
// the HTML and the pictures share their page division. Returns 2 for wrong usage and 1 when
// loading, layout or writing fails; outputs written before a failure stay on disk.
int main(int argc, char** argv) {
  std::string layoutFile, dataFile, paramsFile, logo, pdf, html, png;
  // Affects the PNG pictures only; the PDF and HTML calls do not receive it.
  double dpi = 150;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "report-render: falta o valor de " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--layout") layoutFile = next();
    else if (a == "--data") dataFile = next();
    else if (a == "--params") paramsFile = next();
    else if (a == "--logo") logo = next();
    else if (a == "--pdf") pdf = next();
    else if (a == "--html") html = next();
    else if (a == "--png") png = next();
    else if (a == "--dpi") dpi = std::stod(next());
    else {
      std::cerr << "uso: report-render --layout ARQ --data ARQ [--params ARQ] [--logo ARQ] [--pdf SAIDA] "
                   "[--html SAIDA] [--png PREFIXO] [--dpi N]\n";
      return 2;
    }
  }
  if (layoutFile.empty() || (pdf.empty() && html.empty() && png.empty())) {
    std::cerr << "report-render: informe --layout e ao menos uma saída (--pdf, --html, --png)\n";
    return 2;
  }
  // Comes before layout and drawing because Qt needs its application object for fonts, and after
  // the argument checks so that a usage error does not start Qt.
  ensureGuiApplication();
  try {
    Layout layout = loadLayoutFile(layoutFile);
    // Data and parameters may each be left out; a default-constructed object then takes their
    // place.
    ReportData data = dataFile.empty() ? ReportData() : ReportData::parse(fb::readFile(dataFile));
    ReportParams params = paramsFile.empty() ? ReportParams() : ReportParams::parse(fb::readFile(paramsFile));
    RenderContext context;
    context.logoFile = logo;
    ReportDocument doc = layoutReport(layout, data, params, context);
    if (!pdf.empty()) writePdf(doc, pdf);
    if (!html.empty()) fb::writeFileAtomic(html, htmlExport(doc));
    if (!png.empty())
      for (size_t p = 0; p < doc.pages.size(); ++p) {
        // File names count pages from 1 while the renderer counts from 0: with the prefix "out",
        // page 0 becomes "out-1.png". QImage picks the format from the suffix.
        std::string out = png + "-" + std::to_string(p + 1) + ".png";
        // save reports failure by returning false, not by throwing, so the catch below would miss
        // it.
        if (!renderPageImage(doc, static_cast<int>(p), dpi).save(QString::fromStdString(out))) {
          std::cerr << "report-render: não foi possível gravar " << out << "\n";
          return 1;
        }
      }
    std::cout << doc.pages.size() << " página(s)\n";
  } catch (const std::exception& e) {
    std::cerr << "report-render: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
