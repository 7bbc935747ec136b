/*
 * Turns print settings into a laid-out document and sends it to a printer, an export file or a
 * viewer. Imprimir, Exportar and the preview path behind Visualizar and Editar all go through
 * Render, which loads the layout and the data and throws before a file is written. The bytes then
 * go out through a temporary file and a rename, so a reader does not meet half a file. mutex_
 * guards the scratch folder, the last preview and the last job id; it is held briefly, not while
 * rendering or printing.
 */
#include "platform/report/ReportRenderer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/report/ReportPrinter.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"

extern char** environ;

namespace fb::report {

namespace fs = std::filesystem;
using fb::platform::EKarstError;
using fb::platform::TPrintSettings;

namespace {

// The process id separates programs that share a folder, and the counter separates two calls that
// fall on the same clock tick.
std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(counter++);
}

std::string printData(const TPrintSettings& s) { return s.DadosImpressao.empty() ? s.Xml : s.DadosImpressao; }

// A layout file is read once and kept while it is unchanged; layout bytes are read every time.
std::shared_ptr<const Layout> loadLayout(const TPrintSettings& s) {
  // Bytes win over a file name when both are given.
  if (!s.ModeloBytes.empty())
    return std::make_shared<const Layout>(loadLayoutBytes(s.ModeloBytes, s.Titulo.empty() ? "(modelo)" : s.Titulo));
  if (fb::trim(s.Modelo).empty()) throw ELayoutError("", "", "modelo de relatório não informado");
  return cachedLayoutFile(fb::toPosixPath(fb::trim(s.Modelo)));
}

// A PDF read at once by the spooler or the viewer and made again when lost: written whole under a
// private temporary name, then renamed, without waiting for the disk.
void writeTransient(const fs::path& file, const std::string& bytes) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  const fs::path tmp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Não foi possível gravar o arquivo " + file.string());
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // A signal may interrupt the write before a byte goes out, and that is retried; another error
    // or a zero count ends the loop with off short of the size.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  // The order matters: the rename runs after a good close and a full count, so a cut-off file does
  // not take the final name.
  const bool ok = ::close(fd) == 0 && off == bytes.size() && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Erro ao gravar o arquivo " + file.string());
  }
}

// Writes through a temporary file beside the target, then renames it over the target.
void writeBeside(const fs::path& target, const std::string& bytes) {
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
  }
  fb::writeFileAtomic(target, bytes);
}

}  // namespace

ReportRenderer::ReportRenderer(fs::path home) : home_(std::move(home)) {
  logger_ = [](const std::string& m) { std::cerr << m << std::endl; };
}

// A running Qt application's platform is asked first, then QT_QPA_PLATFORM, then the display
// variables, so offscreen wins even where DISPLAY is set.
bool ReportRenderer::Headless() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal") return true;
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && (std::string(qpa) == "offscreen" || std::string(qpa) == "minimal")) return true;
  return !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

fs::path ReportRenderer::PreviewFolder() const {
  fs::path home = home_.empty() ? fb::platform::currentPlatformSettings().effectiveHome() : home_;
  return home / "Visualizacao";
}

fs::path ReportRenderer::LastPreview() const {
  std::lock_guard lock(mutex_);
  return lastPreview_;
}

int ReportRenderer::LastJob() const {
  std::lock_guard lock(mutex_);
  return lastJob_;
}

ReportDocument ReportRenderer::Render(const TPrintSettings& s) const {
  ensureGuiApplication();
  const std::shared_ptr<const Layout> layout = loadLayout(s);
  // Data a front built in memory are printed as they are; a text is read here.
  ReportData parsed;
  if (!s.Dados) {
    try {
      parsed = ReportData::parse(printData(s));
    } catch (const ReportDataError& e) {
      throw EKarstError(std::string("Dados de impressão inválidos: ") + e.what(), EKarstError::Kind::Impressao);
    }
  }
  // parsed is declared outside the block above so that this reference stays valid through
  // layoutReport.
  const ReportData& data = s.Dados ? *s.Dados : parsed;
  RenderContext ctx;
  if (!fb::trim(s.Logotipo).empty()) ctx.logoFile = fb::trim(s.Logotipo);
  ctx.files = s.Arquivos;
  ReportDocument doc = layoutReport(*layout, data, ReportParams::parse(s.Parametros), ctx);
  if (!s.Titulo.empty()) doc.title = s.Titulo;
  if (!s.Autor.empty()) doc.author = s.Autor;
  return doc;
}

void ReportRenderer::Imprimir(const TPrintSettings& s) {
  ReportDocument doc = Render(s);
  fs::path tmp;
  {
    std::lock_guard lock(mutex_);
    tmp = scratch_.path() / ("impressao-" + uniqueSuffix() + ".pdf");
  }
  writeTransient(tmp, pdfBytes(doc));
  // Removes the PDF also when printFile throws. cupsPrintFile2 has sent the contents by the time
  // it returns, so CUPS no longer needs the file.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } cleanup{tmp};
  PrintJob job;
  job.queue = s.Impressora;
  job.file = tmp;
  job.title = doc.title.empty() ? "Relatório" : doc.title;
  job.copies = s.Copias;
  job.sides = s.FrenteVerso;
  int id = printFile(job);
  {
    std::lock_guard lock(mutex_);
    lastJob_ = id;
  }
  logger_("Impressão enviada ao CUPS: trabalho " + std::to_string(id));
}

void ReportRenderer::Exportar(const TPrintSettings& s) {
  std::string target = fb::trim(s.ArquivoDestino);
  if (target.empty()) throw EKarstError("Arquivo de destino da exportação não informado", EKarstError::Kind::Arquivo);
  // Rendering stays outside the try, so layout and data errors keep their own type and are not
  // reported as a failure to write.
  ReportDocument doc = Render(s);
  fs::path file = fb::toPosixPath(target);
  try {
    writeBeside(file, s.FormatoExportacao == 2 ? htmlExport(doc) : pdfBytes(doc));
  } catch (const std::exception& e) {
    throw EKarstError("Não foi possível gravar \"" + file.string() + "\": " + e.what(), EKarstError::Kind::Arquivo);
  }
}

fs::path ReportRenderer::writePreview(const TPrintSettings& s) {
  ReportDocument doc = Render(s);
  fs::path folder = PreviewFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  // A new name for each preview leaves a file still open in a viewer untouched.
  fs::path file = folder / ("visualizacao-" + uniqueSuffix() + ".pdf");
  writeTransient(file, pdfBytes(doc));
  {
    std::lock_guard lock(mutex_);
    lastPreview_ = file;
  }
  return file;
}

// Tries three ways in order: the opener that was set, a log line when there is no display, and
// xdg-open.
void ReportRenderer::open(const fs::path& file) {
  if (opener_) {
    opener_(file);
    return;
  }
  if (Headless()) {
    logger_("Sem tela para mostrar: arquivo gravado em " + file.string());
    return;
  }
  // xdg-open with an argument vector, never through a shell; not waited for (a detached thread
  // reaps it).
  std::string path = file.string();
  char prog[] = "xdg-open";
  char* argv[] = {prog, path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno; 0 means the child was
  // started, not that a viewer showed the file.
  if (::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) {
    logger_("Não foi possível abrir " + path + " (xdg-open indisponível)");
    return;
  }
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  logger_("Aberto: " + file.string());
}

void ReportRenderer::Visualizar(const TPrintSettings& s) { open(writePreview(s)); }

// Opens the preview and then the layout file. A layout given as bytes has no file to open, so the
// preview comes alone.
void ReportRenderer::Editar(const TPrintSettings& s) {
  fs::path preview = writePreview(s);
  open(preview);
  if (s.ModeloBytes.empty() && !fb::trim(s.Modelo).empty())
    open(fb::resolveNoCase(fb::toPosixPath(fb::trim(s.Modelo))));
}

void installReportRenderer(fs::path home) {
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(std::make_shared<ReportRenderer>(std::move(home)));
}

}  // namespace fb::report
