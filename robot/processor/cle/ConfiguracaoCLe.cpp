// The CL-e component set up for one company: environment, certificate kind, servers files, the
// company's PIN, certificate and tax number, folders under the home (filled with the component's
// templates, cover layout and schemas), the cover's logo; then the component writes its
// configuration file.
#include "robot/processor/cle/ProcessarCLe.h"

#include "fiscal/cle/qbkCLe.h"
#include "platform/server/CertificateStore.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

std::string pasta(const fs::path& p) { return p.string() + "/"; }

fb::cle::TCertificadoKind tipoCertificado(const QString& t) {
  if (t == "Smartcard") return fb::cle::ckSmartCard;
  if (t == "Active Diretory") return fb::cle::ckActiveDiretory;
  if (t == "Memory") return fb::cle::ckMemory;
  if (t == "Local Machine") return fb::cle::ckLocalMachine;
  return fb::cle::ckFile;
}

}  // namespace

void TFluxoCLe::ConfigurarCLe(const QVariant& empresa, const QString& cnpj) {
  fb::cle::TqbkCle& cle = *form_.qbkCle1;
  const ParametrosPagina par = form_.parametros();
  const fs::path h = home();
  const db::SqlDialeto& d = form_.Servidor.dialeto();

  // 1. A kind this system cannot use fails here, under the set-up's retry, with the outside
  // layer's own message.
  cle.Ambiente = par.ambienteProducao ? fb::cle::akProducao : fb::cle::akHomologacao;
  cle.TipoCertificado = tipoCertificado(par.tipoCertificado);
  if (cle.TipoCertificado == fb::cle::ckActiveDiretory)
    fb::platform::resolveCredential({static_cast<int>(cle.TipoCertificado), {}, {}, {}});

  // 2.
  cle.SetArquivoServidoresHom((h / "cleServidoresHom.ini").string());
  cle.SetArquivoServidoresProd((h / "cleServidoresProd.ini").string());

  // 3. The company; assigning the certificate's name checks it at once.
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(d), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) cle.SetPinCode(s(pin));
  cle.NomeCertificado().Clear();
  cle.NomeCertificado().SetTextStr(s(emp.valor(0, "CERTIFICADO").toString()));
  cle.CNPJ = s(cnpj);

  // 4. Folders, with the component's files installed once.
  const fs::path templates = h / "NFE" / "Templates";
  const fs::path esquemas = h / "NFE" / "Esquemas";
  if (!arquivosInstalados_ || !fs::exists(templates / "EnviCle.xml")) {
    fb::cle::InstalarArquivosCLe(pasta(templates), pasta(esquemas));
    arquivosInstalados_ = true;
  }
  fs::create_directories(h / "log");
  cle.SetDiretorioLog(pasta(h / "log"));
  cle.SetDiretorioEsquemas(pasta(esquemas));
  cle.SetDiretorioTemplates(pasta(templates));

  // 5. The issuer's logo, cleared first so that no other company's logo stays; the company's
  // own is a file of the partner-logo folder.
  fb::cle::TCLeSettings& impressao = cle.ImpressaoSettings();
  impressao.LogotipoEmitente.clear();
  const QString logoNfe = emp.valor(0, "LOGO_NFE").toString().trimmed();
  if (!logoNfe.isEmpty()) {
    impressao.LogotipoEmitente = ArquivoLogoParceiro(form_.PastaLogosParceiro, logoNfe).string();
  } else if (!par.logoEmitente.trimmed().isEmpty()) {
    impressao.LogotipoEmitente = s(par.logoEmitente.trimmed());
  }

  // 6.
  cle.SaveConfig(std::string());
}

}  // namespace robo
