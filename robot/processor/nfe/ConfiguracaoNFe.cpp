// The NF-e component set-up per company: environment, versions, certificate, state, folders and
// servers files, DANFE settings; then the component writes and checks its configuration.
#include "robot/processor/nfe/ProcessarNFe.h"

#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkNFeDicionarios.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// Readies the NF-e and DPEC components for one issuing company before a command uses them.
// ConfigurarNFe installs missing support files, copies the page settings and the company's
// database row into the component, picks the DANFE template, then saves and checks the
// configuration. ConfigurarDPEC does the same for the DPEC component and must run after it,
// because it takes the layout version and the state from the NF-e component. Both share the
// helpers here for certificate kinds, folder text and template choice; an unrecognised certificate
// kind counts as a file certificate.
fb::nfe::TCertificadoKind tipoCertificado(const QString& t) {
  if (t == "Smartcard") return fb::nfe::ckSmartCard;
  if (t == "Active Diretory") return fb::nfe::ckActiveDiretory;
  if (t == "Memory") return fb::nfe::ckMemory;
  if (t == "Local Machine") return fb::nfe::ckLocalMachine;
  return fb::nfe::ckFile;
}

// Folders go to the components as text ending in a slash; paths of single files are passed without
// this helper.
std::string pasta(const fs::path& p) { return p.string() + "/"; }

// The folders of the home that the NF-e components read, installed once when missing.
void prepararPastas(const fs::path& home, const fs::path& pacotes) {
  // Creating a folder that already exists does nothing, so this can run on every set-up; a real
  // failure raises and stops the set-up.
  fs::create_directories(home / "NFE" / "log");
  fs::create_directories(home / "XmlDestinatario");
  // Two dictionaries stand for the whole set: the plain one of vm60 and the export one of vm50a.
  // If either is missing, the dictionaries and the DPEC templates are installed again.
  if (!fs::exists(fb::nfe::CaminhoDicionarioNFe(home, fb::nfe::vm60, false)) ||
      !fs::exists(fb::nfe::CaminhoDicionarioNFe(home, fb::nfe::vm50a, true))) {
    fb::nfe::InstalarDicionariosNFe(home);
    fb::nfe::InstalarTemplatesDPEC(home);
  }
  // Covers a home whose dictionaries are present but whose vm60 DPEC templates are not, a case the
  // check above passes over.
  if (!fs::exists(home / "NFE" / "Templates" / "vm60" / "DPEC")) fb::nfe::InstalarTemplatesDPEC(home);
  // Activation creates an empty DANFE folder: the layouts are looked for, not the folder.
  if (!fs::exists(home / "DANFE" / "Retrato.rtm")) fb::nfe::InstalarLayoutsNFe(home);
  // Mapping.txt is the marker for the schemas: while it exists in the vm60 folder, they are not
  // installed again.
  if (!fs::exists(fb::nfe::PastaEsquemasNFe(home, fb::nfe::vm60) / "Mapping.txt")) fb::nfe::InstalarEsquemasNFe(home, pacotes);
}

// The template of a DANFE model and print type, in the folder of the default template setting
// (an empty or relative setting is taken against the home; empty: its DANFE folder). Out of the
// table's bounds, or not a number: the default template setting itself.
struct ModeloDanfe {
  QString arquivo;
  bool porTabela = false;
};

QString gabaritoPadrao(const fs::path& home, const QString& setting) {
  const QString g = setting.trimmed();
  if (g.isEmpty()) return QString::fromStdString((home / "DANFE" / "Retrato.rtm").string());
  const fs::path p(fb::toPosixPath(s(g)));
  return QString::fromStdString((p.is_relative() ? home / p : p).string());
}

// Raises when the model or the print type is not an integer, so callers wrap it and fall back to
// gabaritoPadrao themselves. Integers outside the table do not raise; they return the default
// template.
ModeloDanfe escolherModelo(const TFAgente& f, const fs::path& home, const QString& modelo, const QString& tipo,
                           const QString& setting) {
  const QString padrao = gabaritoPadrao(home, setting);
  // Table names are resolved beside the configured template: with the setting "Modelos/A.rtm", the
  // folder is Modelos under the home.
  const fs::path dir = setting.trimmed().isEmpty() ? home / "DANFE" : fs::path(s(padrao)).parent_path();
  bool okM = false, okT = false;
  const int m = modelo.trimmed().toInt(&okM), t = tipo.trimmed().toInt(&okT);
  // The message quotes the value that failed; when both are bad it quotes the model.
  if (!okM || !okT) throw ERobo("'" + (okM ? tipo : modelo) + "' is not a valid integer value");
  int indice = -1;
  // ModelosDanfe holds four templates for type 1 followed by two for type 2. Type 1 with model 3
  // gives index 2, and type 2 with model 2 gives 4 + 2 - 1 = 5.
  if (t == 1 && m >= 1 && m <= 4) indice = m - 1;
  if (t == 2 && m >= 1 && m <= 2) indice = 4 + m - 1;
  // The size check also covers a table shorter than six entries: with five, index 5 falls back to
  // the default template.
  if (indice < 0 || indice >= f.ModelosDanfe.size()) return {padrao, false};
  return {QString::fromStdString((dir / s(f.ModelosDanfe[indice])).string()), true};
}

}  // namespace

// The order matters: the old configuration file goes first, every property is set next, and
// SaveConfig and CheckConfig come last. A company missing from the database raises midway, after
// the file was removed and the paths were set.
void TFluxoNFe::ConfigurarNFe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& tipo,
                              const QString& modeloDanfe, const QString& tipoImpressao, const QString& cnpj) {
  (void)c;
  fb::nfe::TqbkNFe& nfe = *form_.qbkNFe1;
  fb::nfe::TqbkNFeDataSets& ds = *form_.qbkNFeDataSets1;
  const ParametrosPagina par = form_.parametros();
  const fs::path h = home();
  form_.LogDebug("@Empresa:" + empresa.toString() + " @CNPJ:" + cnpj + " @TipoDanfe:" + tipoImpressao +
                 "@Modelo:" + modeloDanfe + "@Tipo:" + tipo);
  // Cleared on each call so that a previous company without a certificate does not affect this
  // one.
  semCertificado_ = false;
  proc_.InicioComando = QDateTime::currentDateTime();
  std::error_code ec;
  // The error_code overload does not throw, and a file that is already absent is not an error; a
  // failed removal is only logged.
  fs::remove(h / "nfeConfig.ini", ec);
  if (ec) form_.LogDebug("Zorlen: ERRO ao Delete nfeConfig.ini");
  prepararPastas(h, pastaPacotesEsquemas);

  nfe.Ambiente = par.ambienteProducao ? fb::nfe::akProducao : fb::nfe::akHomologacao;
  ds.SetVersaoEsquema(par.versaoEsquemaPrimeira ? fb::nfe::pl_009 : fb::nfe::pl_008h);
  nfe.TipoCertificado = tipoCertificado(par.tipoCertificado);
  // Types 1, 6 and 7 choose the operation mode; any other type leaves it as it was.
  if (tipoEmissao == 1) nfe.ModoOperacao = fb::nfe::moNormal;
  else if (tipoEmissao == 6) nfe.ModoOperacao = fb::nfe::moSVCAN;
  else if (tipoEmissao == 7) nfe.ModoOperacao = fb::nfe::moSVCRS;
  nfe.SetArquivoServidoresHom((h / "NFE" / "nfeServidoresHom.ini").string());
  nfe.SetArquivoServidoresProd((h / "NFE" / "nfeServidoresProd.ini").string());
  nfe.SetDiretorioLog(pasta(h / "NFE" / "log"));
  nfe.SetDiretorioEsquemas(pasta(h / "NFE" / "Esquemas"));
  nfe.SetDiretorioTemplates(pasta(h / "NFE" / "Templates"));
  nfe.SetDiretorioXmlDestinatario(pasta(h / "XmlDestinatario"));
  nfe.SetDiretorioLogErro(pasta(h / "NFE" / "log"));
  nfe.SetDiretorioTemporario(pasta(h / "NFE" / "log"));
  nfe.SetDiretorioDownloads(pasta(h / "XmlDestinatario"));
  const bool vm60 = par.versaoNFePrimeira;
  nfe.SetVersaoManual(vm60 ? fb::nfe::vm60 : fb::nfe::vm50a);
  // The same vm60 switch picks the manual version and the dictionary, so the two must change
  // together. The form's dictionary name decides between the plain and the export variant.
  ds.SetXMLDicionario(fb::nfe::CaminhoDicionarioNFe(h, vm60 ? fb::nfe::vm60 : fb::nfe::vm50a,
                                                     form_.DicionarioNFe == "NFeDataSets_Exportacao.xml")
                          .string());

  // The company: certificate, PIN, entity, logo.
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(form_.Servidor.dialeto()), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) nfe.PinCode = s(pin);
  const QVariant certificado = emp.valor(0, "CERTIFICADO");
  // A blank certificate does not stop the set-up: the flag is raised, the rest is still
  // configured, and the expiry read at the end is skipped.
  if (certificado.isNull() || certificado.toString().trimmed().isEmpty()) semCertificado_ = true;
  else nfe.NomeCertificado().SetText(s(certificado.toString()));
  nfe.CNPJ = s(cnpj);
  if (par.imprimirLogoParceiro) GravarParametrosLogo(h, proc_.LogoParceiro);
  // The issuer's logo: a file of the logo folder, never a path out of it.
  auto logoSeguro = [](const QString& n) { return !n.contains('/') && !n.contains('\\') && n != ".." && n != "."; };
  // This is a reference into the DANFE settings, so each assignment below takes effect at once.
  // Clearing it keeps the previous company's logo from being printed.
  std::string& logo = nfe.DanfeSettings().LogotipoEmitente;
  logo.clear();
  const QString logoNfe = emp.valor(0, "LOGO_NFE").toString().trimmed();
  // The partner's logo comes first, then the company's LOGO_NFE, then the general setting. A
  // refused name leaves the logo empty rather than trying the next source.
  if (!proc_.LogoParceiro.isEmpty()) {
    if (logoSeguro(proc_.LogoParceiro)) logo = s(form_.PastaLogosParceiro + proc_.LogoParceiro);
  } else if (logoNfe.isEmpty()) {
    if (!par.logoEmitente.trimmed().isEmpty()) logo = s(par.logoEmitente.trimmed());
  } else if (logoSeguro(logoNfe)) {
    logo = s(form_.PastaLogosParceiro + logoNfe);
  }
  // A correction letter replaces whatever was chosen above with its own setting, even when that
  // setting is blank.
  if (tipo == "CCE") logo = s(par.logoEmitenteCCe.trimmed());

  // The state of the company's address.
  const db::Resultado uf =
      form_.Servidor.consultar(sql_nfe::estadoDaEmpresa(form_.Servidor.dialeto()), {emp.valor(0, "ENTIDADE")});
  // Without an address row, the technical contact counts as not required and the state is passed
  // empty.
  ExigeRespTecnico = uf.vazio() ? QString("N") : uf.valor(0, "EXIGE_RESP_TECNICO_NFE").toString();
  nfe.SetUF(uf.vazio() ? std::string() : s(uf.valor(0, "ESTADO").toString()));
  nfe.ValidarEsquemaAntesEnvio = tipo == "CCE" ? par.validarEsquemaCCe : par.validarEsquemaNFe;

  // DANFE.
  fb::nfe::TDanfeSettings& danfe = nfe.DanfeSettings();
  danfe.ImprimirVolume = false;
  danfe.ImprimirDuplicata = par.imprimirDuplicata;
  // The larger count wins: 3 copies asked by the command against 1 in the settings prints 3.
  danfe.QtdeCopias = proc_.QuantidadeVias > par.copiasDanfe ? proc_.QuantidadeVias : par.copiasDanfe;
  danfe.SetInfCplMaxCol(par.infCplMaxColunas);
  danfe.SetInfCplMaxRow(par.infCplMaxLinhas);
  danfe.LineDelimiter = "|";
  // Only the disabled case is settled here; when duplex is on, its direction depends on the
  // orientation and is set with the template below.
  if (!par.impressaoFrenteVerso) danfe.ImprimirFrenteVerso = fb::nfe::fvDesabilitado;
  const QString t = tipoImpressao.trimmed();
  try {
    const ModeloDanfe m = escolherModelo(form_, h, modeloDanfe, tipoImpressao, par.gabaritoDanfe);
    if (t == "1") {
      danfe.ModeloRetrato = s(m.arquivo);
      if (par.impressaoFrenteVerso) danfe.ImprimirFrenteVerso = fb::nfe::fvVertical;
      proc_.ArquivoModelo = m.arquivo;
    } else if (t == "2") {
      danfe.ModeloPaisagem = s(m.arquivo);
      if (par.impressaoFrenteVerso) danfe.ImprimirFrenteVerso = fb::nfe::fvHorizontal;
      proc_.ArquivoModelo = m.arquivo;
    }
  } catch (const std::exception& ex) {
    const QString padrao = gabaritoPadrao(h, par.gabaritoDanfe);
    if (t == "1") danfe.ModeloRetrato = s(padrao);
    if (t == "2") danfe.ModeloPaisagem = s(padrao);
    if (t == "1" || t == "2") proc_.ArquivoModelo = padrao;
    form_.LogDebug("@Except ArquivoModelo" + QString::fromUtf8(ex.what()) + " | " + typeid(ex).name());
  }
  // Saving must follow every assignment above, since values set later would miss the written
  // configuration.
  nfe.SaveConfig(std::string());
  nfe.CheckConfig();
  // Without a certificate the command ends at its next check; the expiry cannot be read.
  if (!semCertificado_) {
    const fb::DateTime v = nfe.GetVencimentoCertificado();
    VencimentoCertificado = QDateTime(QDate(v.year, v.month, v.day), QTime(v.hour, v.minute, v.second));
  }
}

// Relies on ConfigurarNFe having run for the same company: it installs no folders itself and reads
// the version and state from qbkNFe1.
void TFluxoNFe::ConfigurarDPEC(ContextoComando& c, const QVariant& empresa, const QString& modeloDanfe,
                               const QString& tipoImpressao, const QString& cnpj) {
  (void)c;
  fb::nfe::TqbkNFeDPEC& dpec = *form_.qbkNFeDPEC1;
  const ParametrosPagina par = form_.parametros();
  const fs::path h = home();
  dpec.Ambiente = par.ambienteProducao ? fb::nfe::akProducao : fb::nfe::akHomologacao;
  // A DPEC note is built, signed and printed on the layout the NF-e set-up chose for every note:
  // the declaration lists its key and totals whatever its version.
  dpec.SetVersaoManual(form_.qbkNFe1->VersaoManual());
  dpec.TipoCertificado = tipoCertificado(par.tipoCertificado);
  // DPEC has its own servers files, while the log, schema and template folders are shared with the
  // NF-e component.
  dpec.SetArquivoServidoresHom((h / "NFE" / "nfeServidoresHomDPEC.ini").string());
  dpec.SetArquivoServidoresProd((h / "NFE" / "nfeServidoresProdDPEC.ini").string());
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(form_.Servidor.dialeto()), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) dpec.PinCode = s(pin);
  if (!emp.valor(0, "CERTIFICADO").toString().trimmed().isEmpty())
    dpec.NomeCertificado().SetText(s(emp.valor(0, "CERTIFICADO").toString()));
  dpec.CNPJ = s(cnpj);
  dpec.SetDiretorioLog(pasta(h / "NFE" / "log"));
  dpec.SetDiretorioEsquemas(pasta(h / "NFE" / "Esquemas"));
  dpec.SetDiretorioTemplates(pasta(h / "NFE" / "Templates"));
  // The DPEC component needs the issuer's state too (its check refuses an empty one).
  dpec.SetUF(form_.qbkNFe1->UF());
  if (par.imprimirLogoParceiro) GravarParametrosLogo(h, proc_.LogoParceiro);
  const QString logoNfe = emp.valor(0, "LOGO_NFE").toString().trimmed();
  std::string& logo = dpec.DanfeSettings().LogotipoEmitente;
  if (logoNfe.isEmpty()) {
    if (!par.logoEmitente.trimmed().isEmpty()) logo = s(par.logoEmitente.trimmed());
  } else if (!logoNfe.contains('/') && !logoNfe.contains('\\') &&
             fs::exists(s(form_.PastaLogosParceiro + logoNfe))) {
    logo = s(form_.PastaLogosParceiro + logoNfe);
  }
  fb::nfe::TDanfeSettings& danfe = dpec.DanfeSettings();
  danfe.SetInfCplMaxCol(par.infCplMaxColunas);
  danfe.SetInfCplMaxRow(par.infCplMaxLinhas);
  danfe.LineDelimiter = "|";
  const QString t = tipoImpressao.trimmed();
  QString arquivo;
  // The fallback matches the NF-e set-up, but nothing is logged and proc_.ArquivoModelo is left
  // alone.
  try {
    arquivo = escolherModelo(form_, h, modeloDanfe, tipoImpressao, par.gabaritoDanfe).arquivo;
  } catch (const std::exception&) {
    arquivo = gabaritoPadrao(h, par.gabaritoDanfe);
  }
  // Only the template of the requested orientation is replaced; a type other than 1 or 2 changes
  // neither.
  if (t == "1") danfe.ModeloRetrato = s(arquivo);
  if (t == "2") danfe.ModeloPaisagem = s(arquivo);
  dpec.ValidarEsquemaAntesEnvio = par.validarEsquemaDPEC;
  dpec.SaveConfig(std::string());
  dpec.CheckConfig();
}

}  // namespace robo
