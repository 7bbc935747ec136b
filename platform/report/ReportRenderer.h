// The print engine behind the outside server's report operations: the print settings' layout
// and data become a PDF (or, for an export in format 2, HTML), which is printed through CUPS,
// written where the export names, or opened for preview. Programs install it once with
// installReportRenderer(); the fiscal libraries never see Qt.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/report/ReportEngine.h"
#include "platform/server/KarstX.h"

namespace fb::report {

class ReportRenderer : public fb::platform::IReportRenderer {
 public:
  using Logger = std::function<void(const std::string&)>;
  using Opener = std::function<void(const std::filesystem::path&)>;

  // `home`: the robot's home folder (previews go to a private folder inside it); empty: the
  // outside-server settings' home.
  explicit ReportRenderer(std::filesystem::path home = {});

  void Imprimir(const fb::platform::TPrintSettings& s) override;
  void Visualizar(const fb::platform::TPrintSettings& s) override;
  void Editar(const fb::platform::TPrintSettings& s) override;
  void Exportar(const fb::platform::TPrintSettings& s) override;

  // Lays the settings' report out (for tools and tests).
  ReportDocument Render(const fb::platform::TPrintSettings& s) const;

  // Where messages go (default: standard error).
  void SetLogger(Logger l) { logger_ = std::move(l); }
  // How a file is opened for the user (default: xdg-open, detached, when there is a display;
  // headless runs only log the path).
  void SetOpener(Opener o) { opener_ = std::move(o); }
  // True when no window can be shown (offscreen platform or no display).
  static bool Headless();
  // The folder previews are written to.
  std::filesystem::path PreviewFolder() const;
  std::filesystem::path LastPreview() const;
  // The CUPS id of the last job sent (0: none).
  int LastJob() const;

 private:
  std::filesystem::path writePreview(const fb::platform::TPrintSettings& s);
  void open(const std::filesystem::path& file);

  std::filesystem::path home_;
  Logger logger_;
  Opener opener_;
  mutable std::mutex mutex_;
  std::filesystem::path lastPreview_;
  int lastJob_ = 0;
  // The PDF of a print job waits here for CUPS; removed with the engine.
  fb::platform::ScratchFolder scratch_{"impressao"};
};

// Installs the engine as the process default of every outside-server object.
void installReportRenderer(std::filesystem::path home = {});

}  // namespace fb::report
