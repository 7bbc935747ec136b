// The CT-e component and its document dataset set up for one company: environment, manual version
// and mapping file, certificate kind, servers files, the company's certificate and PIN, folders
// under the home's CTE/, the DACTE's logo and copies, the issuer's state, the operation mode; then
// the datasets are made and the component writes and checks its configuration.
#include "robot/processor/cte/ProcessarCTe.h"

#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDataSet.h"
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

fb::cte::TCertificadoKind tipoCertificado(const QString& t) {
  if (t == "Smartcard") return fb::cte::ckSmartCard;
  if (t == "Active Diretory") return fb::cte::ckActiveDiretory;
  if (t == "Memory") return fb::cte::ckMemory;
  if (t == "Local Machine") return fb::cte::ckLocalMachine;
  return fb::cte::ckFile;
}

}  // namespace

void TFluxoCTe::ConfigurarCTe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& cnpj) {
  (void)c;
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  fb::cte::TqbkCTeDataSet& ds = *form_.qbkCTeDataSet1;
  const ParametrosPagina par = form_.parametros();
  const fs::path h = home();
  const fs::path raiz = h / "CTE";
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  if (!arquivosInstalados_) {
    // Schemas and templates, written when missing or not as this program ships them.
    fb::cte::InstalarArquivosCTe(h, pastaPacotesEsquemas / "cte");
    arquivosInstalados_ = true;
  }
  fs::create_directories(raiz / "log");
  fs::create_directories(h / "XmlDestinatario");

  // 1, 2.
  proc_.InicioComando = QDateTime::currentDateTime();
  cte.Ambiente = par.ambienteProducao ? fb::cte::akProducao : fb::cte::akHomologacao;
  // 3. The version by the entry's text (settings keep the index; an older file's 0 is "vm300").
  versao_ = VersaoCTePorTexto(par.versaoCTe);
  cte.SetVersaoManual(static_cast<fb::cte::TVersaoManualCTe>(versao_.versaoManual));
  ds.SetVersao(s(versao_.versao));
  ds.SetMappingFileName((raiz / "Esquemas" / s(versao_.versao) / "MappingCte.txt").string());
  // 4. A kind this system cannot use fails here, under the set-up's retry.
  cte.TipoCertificado = tipoCertificado(par.tipoCertificado);
  if (cte.TipoCertificado == fb::cte::ckActiveDiretory)
    fb::platform::resolveCredential({static_cast<int>(cte.TipoCertificado), {}, {}, {}});
  // 5.
  cte.SetArquivoServidoresHom((raiz / "cteServidoresHom.ini").string());
  cte.SetArquivoServidoresProd((raiz / "cteServidoresProd.ini").string());

  // 6. The company: without a certificate the command ends after this step.
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(d), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) cte.PinCode = s(pin);
  if (emp.valor(0, "CERTIFICADO").isNull()) ContinuarCTe = false;
  cte.NomeCertificado().Clear();
  cte.NomeCertificado().SetText(s(emp.valor(0, "CERTIFICADO").toString()));

  // 7.
  cte.CNPJ = s(cnpj);
  cte.SetDiretorioEsquemas(pasta(raiz / "Esquemas"));
  cte.SetDiretorioTemplates(pasta(raiz / "Templates"));
  cte.SetDiretorioLog(pasta(raiz / "log"));
  cte.SetDiretorioLogErro(pasta(raiz / "LogErro"));
  cte.SetDiretorioTemporario(pasta(raiz / "Temp"));
  cte.SetDiretorioXmlTomadorServico(pasta(raiz / "XmlTomadorServico"));
  ds.SetDiretorioLogErro(pasta(raiz / "LogErro"));

  // 8. The issuer's logo, cleared first so that no other company's logo stays.
  fb::cte::TDacteSettings& dacte = cte.DacteSettings();
  dacte.LogotipoEmitente.clear();
  const QString logoNfe = emp.valor(0, "LOGO_NFE").toString().trimmed();
  if (!logoNfe.isEmpty()) {
    dacte.LogotipoEmitente = ArquivoLogoParceiro(form_.PastaLogosParceiro, logoNfe).string();
  } else if (!par.logoEmitente.trimmed().isEmpty()) {
    dacte.LogotipoEmitente = s(par.logoEmitente.trimmed());
  }

  // 9.
  const db::Resultado uf = form_.Servidor.consultar(sql_cte::estadoDaEntidade(d), {emp.valor(0, "ENTIDADE")});
  cte.SetUF(uf.vazio() ? std::string() : s(uf.valor(0, "ESTADO").toString().trimmed()));
  cte.ValidarEsquemaAntesEnvio = par.validarEsquemaCTe;

  // 10. Any other type keeps the mode, its servers files pointed at again.
  switch (tipoEmissao) {
    case 1: cte.SetModoOperacao(fb::cte::moNormal); break;
    case 4: cte.SetModoOperacao(fb::cte::moEPEC); break;
    case 5: cte.SetModoOperacao(fb::cte::moFSDA); break;
    case 7:
    case 8: cte.SetModoOperacao(fb::cte::moSVC); break;
    default: cte.SetModoOperacao(cte.ModoOperacao()); break;
  }

  // 11, 12.
  dacte.QtdeCopias = par.copiasDacte;
  ds.SetConfigSection("XMLENVIO");
  ds.CreateDataSets();
  cte.SaveConfig();
  cte.CheckConfig();
}

}  // namespace robo
