// TqbkNFe: the event operations, which configure the events object and forward to it, and the
// voiding of a range of note numbers.
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEventos.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// What names the logs of a voiding: the range's fields as given, one after the other.
std::string IdentificadorLogInutilizacao(const std::string& ano, const std::string& cnpj, const std::string& modelo,
                                         const std::string& serie, const std::string& inicio, const std::string& fim) {
  // The values go in as given, so series "1" stays "1" here while the voiding id has "001".
  // InutilizarNF and ArquivoLogInutilizacao both use this name and must receive the same values to
  // refer to the same log.
  return ano + cnpj + modelo + serie + inicio + fim;
}

}  // namespace

// Creates the events object on first use and keeps it for later operations. The DANFE is passed as
// a callback, so ObterDanfe runs when the events object asks for it; the callback holds this, so
// the events object must not outlive its owner.
TqbkNFeEventos& TqbkNFe::ObterEventos() {
  if (!eventos_)
    eventos_ = std::make_unique<TqbkNFeEventos>(ObterKarstX(), EmailSettings(), ObterKarstUtils(), DiretorioLogErro(),
                                                [this]() -> IqbkNFeDanfe& { return ObterDanfe(); });
  return *eventos_;
}

// Copies the current settings into the shared events object. Operations that use that object call
// this first; a setting changed afterwards reaches it at the next operation.
void TqbkNFe::ConfigurarEventos() {
  auto& e = ObterEventos();
  e.CNPJ = CNPJ;
  // UF and UFWS are written again on each call, which also undoes the "AN" that a recipient
  // manifestation leaves behind.
  e.SetUF(UF());
  e.UFWS = UF();
  e.VersaoProduto = Versao();
  e.ArquivoServidoresHom = ArquivoServidoresHom();
  e.ArquivoServidoresProd = ArquivoServidoresProd();
  e.DiretorioEsquemas = DiretorioEsquemas();
  e.DiretorioTemplates = DiretorioTemplates();
  {
    // Trailing slashes go first, because parent_path of "tpl/v6/" is "tpl/v6". Once trimmed to
    // "tpl/v6" the parent is "tpl", and RaizTemplates becomes "tpl/".
    std::string t = DiretorioTemplates();
    while (!t.empty() && t.back() == '/') t.pop_back();
    e.RaizTemplates = fs::path(t).parent_path().string() + "/";
  }
  e.DiretorioLog = DiretorioLog();
  e.DiretorioXmlDestinatario = DiretorioXmlDestinatario();
  e.VersaoManual = VersaoManual();
  e.Ambiente = Ambiente;
  e.ValidarEsquemaAntesEnvio = ValidarEsquemaAntesEnvio;
  e.SetDiretorioDownloads(diretorioDownloads_);
  e.SetOnXmlCanDestinatario(OnXmlCanDestinatario);
  // c is a reference, so these assignments change the events object's own print settings. The
  // correction letter shares copies, logo and line delimiter with the DANFE but has its own report
  // model.
  auto& c = e.ImpressaoCCeSettings();
  c.QtdeCopias = DanfeSettings().QtdeCopias;
  c.LogotipoEmitente = DanfeSettings().LogotipoEmitente;
  c.ModeloRTM = DanfeSettings().ModeloRTMCCe;
  c.LineDelimiter = DanfeSettings().LineDelimiter;
  e.AnexarDanfePDF = AnexarDanfePDF;
  e.DiretorioLogErro = DiretorioLogErro();
  e.DiretorioTemporario = PastaTemporariaTrabalho();
  e.SetOnDownloadNFe(OnDownloadNFe);
  e.OnLog = OnLog;
  e.ModoOperacao = ModoOperacao;
  e.CaracteresRemoverAcentos = CaracteresRemoverAcentos;
  // Inside the lambda, EscolherArquivo is this object's handler, looked up when the file is asked
  // for. Without a handler the answer is an empty path.
  e.EscolherArquivo = [this]() -> std::string {
    if (!EscolherArquivo) return {};
    TDialogoSalvarArquivo d;
    d.ExtensaoPadrao = "pdf";
    d.Filtro = "Arquivo PDF (*.pdf)|*.pdf";
    return EscolherArquivo(d);
  };
}

std::string TqbkNFe::CancelarNFeEvento(const std::string& chave, const std::string& protocolo,
                                       const std::string& justificativa, const std::string& dataHora, int sequencia,
                                       const std::string& fuso, const std::string& lote) {
  ConfigurarEventos();
  auto& u = ObterKarstUtils();
  // Accents are removed before PrepararXml, so the cleaned text is what gets prepared for the
  // request.
  const std::string just = u.PrepararXml(u.RemoverAcentos(justificativa, CaracteresRemoverAcentos));
  return ObterEventos().CancelarNFeEvento(lote, chave, protocolo, just, dataHora, sequencia, fuso);
}

std::string TqbkNFe::EnviarCCe_param(const std::string& chave, const std::string& texto, const std::string& dataHora,
                                     const std::string& cOrgao, const std::string& lote, int sequencia,
                                     const std::string& fuso) {
  // Outside the try block, so a configuration error is not reported as a failure to send the
  // correction letter.
  ConfigurarEventos();
  try {
    const std::string t = ObterKarstUtils().RemoverAcentos(texto, CaracteresRemoverAcentos);
    return ObterEventos().EnviarCCe(chave, t, dataHora, cOrgao, lote, sequencia, fuso);
  } catch (const std::exception& e) {
    std::throw_with_nested(EqbkNFeException(std::string("Erro ao enviar CCe: ") + e.what(), DiretorioLogErro()));
  }
}

std::string TqbkNFe::EnviarManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& documento,
                                                    const std::string& justificativa, const std::string& dataHora,
                                                    int /*sequencia*/, const std::string& fuso,
                                                    const std::string& /*cOrgao*/) {
  ConfigurarEventos();
  auto& e = ObterEventos();
  // Must follow ConfigurarEventos, which would put the state's UF back. From here on, addresses
  // come from the "AN" section of the servers INI, until the next configuration.
  e.UsarAmbienteNacional();
  auto& u = ObterKarstUtils();
  const std::string just = u.PrepararXml(u.RemoverAcentos(justificativa, CaracteresRemoverAcentos));
  return e.ManifestarDestinatario(tipo, chave, documento, just, dataHora, fuso);
}

// Builds the id without the events object, so no configuration is needed. A 44-character key and
// sequence 1 give "ID110110", the key and "01", 54 characters in total.
std::string TqbkNFe::GerarIdCCe(const std::string& chave, int sequencia) {
  if (fb::utf8Length(chave) != 44) throw EqbkNFeGerarIdCCeException("Chave inválida para Gerar ID da CCe.", DiretorioLogErro());
  if (sequencia <= 0)
    throw EqbkNFeGerarIdCCeException("Sequência Evento inválida para Gerar ID da CCe.", DiretorioLogErro());
  return fb::formatMessage("ID%s%s%2.2d", "110110", chave, sequencia);
}

std::string TqbkNFe::GerarXMLCCeDestinatario(const std::string& id, const std::string& logEnvio,
                                             const std::string& logRetorno, const std::string& arquivoSaida) {
  ConfigurarEventos();
  // The output file goes before the answer log here, unlike in this method's own parameters. Both
  // are strings, so the compiler would not notice a swap.
  return ObterEventos().GerarXMLCCeDestinatario(id, logEnvio, arquivoSaida, logRetorno);
}

std::string TqbkNFe::GerarXMLCancelamentoDestinatario(const std::string& chave, const std::string& logEnvio,
                                                      const std::string& logRetorno, const std::string& arquivoSaida) {
  // This is a different function, whose name differs in case alone. It receives the settings as
  // arguments, so the events object is not configured or used.
  return GerarXmlCancelamentoDestinatario(chave, logEnvio, logRetorno, DiretorioLog(), DiretorioTemplates(), UF(),
                                          DiretorioXmlDestinatario(), arquivoSaida, VersaoManual(), DiretorioLogErro());
}

std::string TqbkNFe::GerarXMLManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& logEnvio,
                                                      const std::string& logRetorno) {
  ConfigurarEventos();
  return ObterEventos().GerarXMLManifestacaoDestinatario(tipo, chave, logEnvio, logRetorno);
}

void TqbkNFe::EnviarCCeDestinatario(const std::string& arquivoOuChave) {
  ConfigurarEventos();
  auto& e = ObterEventos();
  // An existing file wins. Otherwise the argument is taken as an access key, and the path becomes
  // the recipient XML folder + key + "-cce.xml". That path is not checked here, and an empty
  // argument is passed on as an empty path.
  std::string arquivo = ArquivoExistenteNFe(ObterKarstUtils().ExpandirCaminho(arquivoOuChave));
  if (arquivo.empty() && !arquivoOuChave.empty())
    arquivo = ObterKarstUtils().ExpandirCaminho(e.DiretorioXmlDestinatario) + arquivoOuChave + "-cce.xml";
  e.EnviarCCeDestinatario(arquivo);
}

void TqbkNFe::ImprimirCCe(const std::string& xml, const std::string& impressora) {
  // Configuring first brings the print settings of DanfeSettings up to date; the preview, edit and
  // export methods below do the same.
  ConfigurarEventos();
  ObterEventos().ImprimirCCe(ObterXmlImpressao(xml), impressora);
}

void TqbkNFe::VisualizarCCe(const std::string& xml) {
  ConfigurarEventos();
  ObterEventos().VisualizarCCe(ObterXmlImpressao(xml));
}

void TqbkNFe::EditarModeloCCe(const std::string& xml) {
  ConfigurarEventos();
  ObterEventos().EditarModeloCCe(ObterXmlImpressao(xml));
}

void TqbkNFe::ExportarCCe(const std::string& xml, const std::string& arquivo) {
  ConfigurarEventos();
  ObterEventos().ExportarCCe(ObterXmlImpressao(xml), arquivo);
}

void TqbkNFe::ConsultarNFeDestinadas() {
  // Kept so that callers still compile; the exception names the method to use instead.
  throw EqbkNFeDeprecatedException("O método ConsultarNFeDestinadas está obsoleto. Utilize: ConsultarDistribuicaoDFe",
                                   DiretorioLogErro());
}

void TqbkNFe::DownloadNFe(const std::string&, const std::string&) {
  throw EqbkNFeDeprecatedException("O método DownloadNFe está obsoleto. Utilize: ConsultarDistribuicaoDFeChave",
                                   DiretorioLogErro());
}

// ---- voiding ----------------------------------------------------------------------------------

std::string TqbkNFe::CalculaChaveInutilizacao(const std::string& ano, const std::string& cnpj,
                                              const std::string& modelo, const std::string& serie,
                                              const std::string& inicio, const std::string& fim) {
  // Validates the fields of the range and builds the digits of the voiding id, without the "ID"
  // prefix that InutilizarNF adds. The checks run from missing fields to non-numeric ones to
  // ranges, and the first failure throws.
  AtualizarDadosNFe();
  const std::string log = DiretorioLogErro();
  if (ano.empty() || cnpj.empty() || modelo.empty() || serie.empty() || inicio.empty() || fim.empty())
    throw CreateFmt<EqbkNFeCheckParams>(
        "Os Campos: Ano de inutilização = %s \rCNPJ/CPF do Emitente = %s \rCódigo do Modelo do Documento Fiscal = %s "
        "\rSérie do Documento Fiscal = %s\rNúmero da Nota Fiscal Inicial = %s\rNúmero da Nota Fiscal Final = %s\rsão "
        "campos obrigatórios para o cálculo da chave de inutilização.",
        log, ano, cnpj, modelo, serie, inicio, fim);
  // Each entry pairs a field with its own message, so the user learns which value is wrong.
  // Pointers avoid copying the strings.
  const std::pair<const std::string*, const char*> inteiros[] = {
      {&ano, "O Ano da Inutilização \"%s\" deve ser um número Inteiro."},
      {&cnpj, "O CNPJ/CPF do Emitente \"%s\" deve ser um número Inteiro."},
      {&modelo, "O Código do Modelo do Documento Fiscal \"%s\" deve ser um número Inteiro."},
      {&serie, "A Série do Documento Fiscal \"%s\" deve ser um número Inteiro."},
      {&inicio, "O Número da Nota Fiscal Inicial \"%s\" deve ser um número Inteiro."},
      {&fim, "O Número da Nota Fiscal Final \"%s\" deve ser um número Inteiro."},
  };
  for (const auto& [v, msg] : inteiros)
    if (!fb::parseInteger(*v)) throw CreateFmt<EqbkNFeCheckParams>(msg, log, *v);
  // The loop above has already shown that ano parses, so the optional holds a value.
  const long long a = *fb::parseInteger(ano);
  const int atual = fb::DateTime::now().year % 100;
  // The year is compared in two digits: if the current year ends in 31, "31" passes and "32" is
  // refused. A four-digit year such as "2031" is refused as well, because 2031 is greater than 31.
  if (a < 6 || a > atual)
    throw CreateFmt<EqbkNFeCheckParams>("O Ano da Inutilização deve ser entre %s e %s", log, "06",
                                        fb::formatMessage("%2.2d", atual));
  // The test is on length, not value, so "0001" is refused although it stands for 1.
  if (fb::utf8Length(serie) >= 4) throw EqbkCheckParams("A Série do Documento Fiscal não pode ser maior que 999", log);
  // An 11-digit CPF gets three leading zeros, so it fills the 14 positions of a CNPJ and the id
  // keeps its length.
  const std::string documento = fb::utf8Length(cnpj) == 11 ? "000" + cnpj : cnpj;
  auto& u = ObterKarstUtils();
  std::string id = ObterCodigoUFEmitente();
  if (VersaoManual() >= vm40) {
    // The range check above lets "6" through because it parses as 6; here the text itself must
    // have two digits, as it goes into the id unpadded.
    if (fb::utf8Length(ano) != 2)
      throw EqbkNFeIDInutilizacao("O Ano informado na Inutilização deve possuir exatamente 2 dígitos.", log);
    id += ano;
  }
  // Series and numbers are zero-filled to fixed widths: series "1" becomes "001" and number "10"
  // becomes "000000010". With a two-digit state code and model, the id has 43 digits from vm40 on
  // and 41 before, where the year is left out.
  return id + documento + modelo + u.PreencherZeros(serie, 3) + u.PreencherZeros(inicio, 9) + u.PreencherZeros(fim, 9);
}

std::string TqbkNFe::ArquivoLogInutilizacao(const std::string& tipo, const std::string& ano, const std::string& cnpj,
                                            const std::string& modelo, const std::string& serie,
                                            const std::string& inicio, const std::string& fim) {
  std::string pasta = DiretorioLog();
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  // Uses the same identifier as the logs InutilizarNF writes, so tipo must be the log type used
  // there, "ped-inu" or "inu".
  return pasta + NomearLog(tipo, IdentificadorLogInutilizacao(ano, cnpj, modelo, serie, inicio, fim));
}

// Voids a range of note numbers: builds the id, signs the request, sends it and returns the
// authority's answer. The first argument is ignored and the id is calculated from the other
// fields. A refusal by the authority is not an exception, so the caller must read the status in
// the answer.
std::string TqbkNFe::InutilizarNF(const std::string& /*idArg*/, const std::string& ano, const std::string& cnpj,
                                  const std::string& modelo, const std::string& serie, const std::string& inicio,
                                  const std::string& fim, const std::string& justificativa) {
  ObterKarstX();
  AtualizarDadosNFe();
  // Runs first because it also validates the fields; the code below relies on them being present
  // and numeric.
  const std::string id = CalculaChaveInutilizacao(ano, cnpj, modelo, serie, inicio, fim);
  CheckCertificate();
  const std::string log = DiretorioLogErro();
  // The length is measured on the text as given, before escaping, so an entity such as "&amp;"
  // does not count as extra characters.
  if (fb::utf8Length(justificativa) < 15)
    throw CreateFmt<EqbkNFeCheckParams>("Justificativa deve conter no mínimo 15 caracteres: %s", log, justificativa);
  if (auto a = fb::parseInteger(inicio), b = fb::parseInteger(fim); a && b && *b - *a > 10000)
    throw EqbkNFeRuleException(
        "[I04]: 201 - Rejeição: Número máximo de numeração a inutilizar ultrapassou o limite (10000).", log);
  auto& u = ObterKarstUtils();
  // In vm60 the value carries its own tag, CPF or CNPJ by length; the templates of other versions
  // receive the bare number.
  const std::string emitente = VersaoManual() == vm60
                                   ? (fb::utf8Length(cnpj) == 11 ? "<CPF>" + cnpj + "</CPF>" : "<CNPJ>" + cnpj + "</CNPJ>")
                                   : cnpj;
  // Values are placed by position, so their order must match the template. The justification is
  // free text and is escaped; series and numbers go in as given, not zero-filled as in the id.
  const std::string infInut =
      fb::formatMessage(ObterTemplate("infinut_inutilizarnf.xml"), "ID" + id, AmbienteParaTpAmb(Ambiente),
                        ObterCodigoUFEmitente(), ano, emitente, modelo, serie, inicio, fim, EscaparXml(justificativa));
  // Accent removal and preparation happen before signing, because changing infInut afterwards
  // would invalidate the signature. The wrapper's second placeholder gets empty text.
  const std::string doc = u.PrepararXml(
      u.RemoverAcentos(fb::formatMessage(ObterTemplate("assinar_inutilizacao.xml"), infInut, ""), CaracteresRemoverAcentos));
  auto& karst = ObterKarstX();
  // These settings are shared with event signing, which sets "infEvento", so the element must be
  // set before this signature.
  karst.SignerSettings().ElementoAssinar = "infInut";
  const std::string idAssinar = TqbkNFeXmlUtils::ObterIdXml(doc, log);
  std::string assinado;
  try {
    assinado = karst.AssinarXml(doc, idAssinar);
  } catch (const std::exception& e) {
    throw EqbkSignatureException(e.what(), log);
  }
  assinado = LimparAssinatura(assinado);
  auto& intf = ValidarArquivosServidores();
  // The pedido built here is what gets validated, logged and stored, while the send below takes
  // the signed document itself.
  const std::string pedido = intf.MontarPedidoInutilizacao(assinado);
  // A request whose issuer has an 11-digit CPF skips the schema check.
  if (fb::utf8Length(cnpj) != 11) ValidarEsquema(pedido, "INUTILIZACAO");
  const std::string identificador = IdentificadorLogInutilizacao(ano, cnpj, modelo, serie, inicio, fim);
  // Logged before the call, so the request remains on record when sending fails.
  GravarLog(pedido, "ped-inu", "", identificador);
  std::string retorno;
  try {
    retorno = intf.InutilizarNF(assinado);
  } catch (const std::exception& e) {
    // The original exception is not nested here; its message is what reaches the caller.
    throw EqbkNFeException(std::string("Erro ao inutilizar NF-e: ") + e.what(), log);
  }
  // Status 102 means the voiding was accepted. With another status, or with disk logs turned off,
  // no recipient file is written and the answer is simply returned.
  if (SalvarLogsEmDisco && ObterCStat(retorno) == "102") {
    std::string xml;
    try {
      xml = fb::formatMessage(ObterTemplate("inutxml_dest.xml"), pedido, retorno);
    } catch (const std::exception& e) {
      throw EqbkNFeException(std::string("Erro ao inutilizar NF-e: ") + e.what(), log);
    }
    // The file is named by the calculated id without the "ID" prefix.
    const std::string arquivo = DiretorioXmlDestinatario() + id + "-inut.xml";
    try {
      std::error_code ec;
      // With an error_code the call does not throw; if the folder could not be created, writing
      // the file fails and is handled below.
      fs::create_directories(DiretorioXmlDestinatario(), ec);
      u.GravarXml(xml, arquivo);
    } catch (const std::exception& e) {
      // The voiding stands (the reply is returned); the lost file is recorded in the error log.
      std::error_code ec;
      fs::create_directories(fb::toPosixPath(log), ec);
      // The exception is built but not thrown: constructing it with the log folder is what makes
      // the record.
      EqbkNFeException registro(fb::formatMessage("Não foi possível gravar o arquivo %s: %s", arquivo, e.what()), log);
    }
  }
  // Uses the identifier of the request log, so the two logs of one voiding can be matched.
  GravarLog(retorno, "inu", "", identificador);
  return retorno;
}

}  // namespace fb::nfe
