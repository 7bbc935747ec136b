/*
 * Reads CT-e answers and logs, validates XML against schemas, and builds two kinds of output: the
 * authorised CT-e joined to its protocol, and the cancellation joined to its reply. The query
 * helpers turn a failed query into an empty result, so the methods above them test for emptiness
 * and raise where a value is required. For a service taker, GerarPorNumero finds the send log
 * through marker files and sets Id, LogEnvio and ArquivoDestino; GerarESalvar reads those fields,
 * compares digests and writes. For a cancellation, the logs must be set before
 * GerarXmlCancelamento, which pairs request and reply by key.
 */
#include "fiscal/cte/qbkCTeLogs.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/StringList.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"
#include "platform/server/KarstUtils.h"

namespace fb::cte {
namespace fs = std::filesystem;
using caminho::ArquivoExistente;
using caminho::ComBarra;

namespace {

const std::string kNsKvx = std::string("xmlns:kvx=\"") + kNamespaceCTe + "\"";

// The unit's schema lock: one validator works at a time.
std::mutex& travaEsquema() {
  static std::mutex m;
  return m;
}

fb::platform::TqbkCTeKarstUtils& utils() {
  // One instance per thread, so the helpers below share no instance between threads and take no
  // lock.
  static thread_local fb::platform::TqbkCTeKarstUtils u;
  return u;
}

// The XPath's first node: its text (valor) or its XML; empty when the text is no XML or nothing
// is selected.
std::string consultar(const std::string& xml, const std::string& xpath, bool valor, const std::string& ns = {}) {
  std::string r;
  try {
    if (!utils().ConsultarXPath(xml, xpath, valor, ns, r)) r.clear();
  } catch (const std::exception&) {
    r.clear();
  }
  return r;
}

std::vector<std::string> listar(const std::string& xml, const std::string& xpath, bool valor, const std::string& ns = {}) {
  std::vector<std::string> r;
  try {
    if (!utils().ListarXPath(xml, xpath, valor, ns, r)) r.clear();
  } catch (const std::exception&) {
    r.clear();
  }
  return r;
}

// Just the first occurrence goes: "aXbX" without "X" is "abX".
std::string semPrimeiro(std::string texto, const std::string& trecho) {
  auto p = texto.find(trecho);
  if (p != std::string::npos) texto.erase(p, trecho.size());
  return texto;
}

// A reader of an answer: the XPath's value in the SOAP body, then in the document the answer
// carries as escaped text (from its first "&lt;" up to the next "<").
template <typename F>
std::string lerResposta(std::string_view resposta, F&& ler) {
  try {
    std::string v = ler(resposta);
    if (v.empty()) {
      // The second pass runs when the first found nothing. With the escaped part starting at 3 and
      // the next "<" at 12, 12 - 3 = 9 characters are unescaped and read; with no further "<" the
      // rest of the text is taken.
      if (const auto inicio = resposta.find("&lt;"); inicio != std::string_view::npos) {
        const auto fim = resposta.find('<', inicio);
        const std::string escapado =
            TqbkCTEUtils::DesescaparXml(resposta.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
        if (!escapado.empty()) v = ler(escapado);
      }
    }
    return v;
  } catch (const EqbkCTeBaseException&) {
    // Component exceptions pass unchanged, as wrapping them below would lose their class. Others
    // become EqbkCTeException, whose line goes to the program folder since no log folder is given.
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeException(e.what());
  }
}

std::string namespaceRaiz(const std::string& xml) {
  try {
    return utils().ObterNamespaceRaiz(xml);
  } catch (const std::exception&) {
    return {};
  }
}

// An answer read for its values; none when it is no XML (nothing is found in it then).
std::optional<TqbkCTeLeitorResposta> lerSeXml(std::string_view xml) {
  try {
    return std::optional<TqbkCTeLeitorResposta>(std::in_place, xml);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string consultar(const TqbkCTeLeitorResposta& leitor, const std::string& xpath, bool valor,
                      const std::string& ns = {}) {
  std::string r;
  try {
    if (!leitor.ConsultarXPath(xpath, valor, ns, r)) r.clear();
  } catch (const std::exception&) {
    r.clear();
  }
  return r;
}

std::string namespaceRaiz(const TqbkCTeLeitorResposta& leitor) {
  try {
    return leitor.NamespaceRaiz();
  } catch (const std::exception&) {
    return {};
  }
}

// `ler` on the answer's SOAP body as ObterCorpoSoap finds it: the first element of the body (read
// again on its own), else the answer itself; nothing when the answer is no XML.
template <typename F>
std::string lerNoCorpo(std::string_view resposta, F&& ler) {
  const auto leitor = lerSeXml(resposta);
  if (!leitor) return {};
  const std::string ns = namespaceRaiz(*leitor);
  // The root's own namespace is bound to soap, so envelopes of SOAP 1.1 and 1.2 are both matched.
  // A root without a namespace cannot be one, and ler then gets the whole answer.
  const std::string corpo =
      ns.empty() ? std::string() : consultar(*leitor, "./soap:Envelope/soap:Body/*", false, "xmlns:soap=\"" + ns + "\"");
  if (corpo.empty()) return ler(*leitor);
  // Read as its own document, the body element becomes the root: the "//" paths and the root
  // namespace used by ler then refer to it and no longer to the envelope.
  const auto doCorpo = lerSeXml(corpo);
  return doCorpo ? ler(*doCorpo) : std::string();
}

}  // namespace

// ---- TqbkCTeLeitorResposta ---------------------------------------------------------------------

namespace {

fb::xml::ParseOptions semComentarios() {
  fb::xml::ParseOptions opcoes;
  opcoes.keepComments = false;
  return opcoes;
}

}  // namespace

// Parses once and keeps the document, so several queries cost one parse; a text that is no XML
// raises here, which lerSeXml turns into an empty optional.
TqbkCTeLeitorResposta::TqbkCTeLeitorResposta(std::string_view xml)
    : doc_(fb::platform::TqbkKarstUtils::LerDocumento(xml, semComentarios())) {}

std::string TqbkCTeLeitorResposta::NamespaceRaiz() const { return doc_.root().namespaceUri(); }

bool TqbkCTeLeitorResposta::ConsultarXPath(const std::string& xpath, bool valor, const std::string& namespaces,
                                           std::string& resultado) const {
  return fb::platform::TqbkKarstUtils::ConsultarXPath(doc_, xpath, valor, namespaces, resultado);
}

// ---- TqbkCTeXmlUtils --------------------------------------------------------------------------

TqbkCTeXmlUtils::TqbkCTeXmlUtils() : utils_(std::make_unique<fb::platform::TqbkCTeKarstUtils>()) {}
TqbkCTeXmlUtils::~TqbkCTeXmlUtils() = default;

// Falls back to the whole input when the text is unreadable, the root has no namespace or the body
// holds no element, so the result is empty just when the input is.
std::string TqbkCTeXmlUtils::ObterCorpoSoap(const std::string& xml) {
  const std::string ns = namespaceRaiz(xml);
  if (ns.empty()) return xml;
  std::string corpo = consultar(xml, "./soap:Envelope/soap:Body/*", false, "xmlns:soap=\"" + ns + "\"");
  return corpo.empty() ? xml : corpo;
}

std::string TqbkCTeXmlUtils::ObterChCTe(std::string_view resposta) {
  return lerResposta(resposta, [](std::string_view r) {
    return lerNoCorpo(r, [](const TqbkCTeLeitorResposta& corpo) {
      // chCTe is looked for in the namespace of the element handed over; without one the empty
      // result sends lerResposta on to the escaped document.
      const std::string ns = namespaceRaiz(corpo);
      if (ns.empty()) return std::string();
      return consultar(corpo, ".//resp:chCTe", true, "xmlns:resp=\"" + ns + "\"");
    });
  });
}

std::string TqbkCTeXmlUtils::ObterNProt(std::string_view resposta) {
  return lerResposta(resposta, [](std::string_view r) {
    return lerNoCorpo(r, [](const TqbkCTeLeitorResposta& corpo) {
      // Local names make the prefix irrelevant, and the path through protCTe and infProt leaves
      // out an nProt that belongs to another element.
      return consultar(corpo, "//*[local-name()=\"protCTe\"]//*[local-name()=\"infProt\"]//*[local-name()=\"nProt\"]",
                       true);
    });
  });
}

std::string TqbkCTeXmlUtils::ObterNRec(std::string_view resposta) {
  return lerResposta(resposta, [](std::string_view r) {
    std::string v;
    // The whole answer is searched, with no step into the SOAP body; on failure LerXPath leaves v
    // empty, so its return value is not needed.
    LerXPath(r, "//*[local-name()=\"nRec\"]", v);
    return v;
  });
}

// A true result says that the text was readable XML, not that the path selected anything: valor
// may still be empty. Blank or unreadable text gives false, with valor cleared.
bool TqbkCTeXmlUtils::LerXPath(std::string_view xml, const std::string& xpath, std::string& valor) {
  valor.clear();
  if (fb::isBlank(xml)) return false;
  const auto leitor = lerSeXml(xml);
  if (!leitor) return false;
  valor = consultar(*leitor, xpath, true);
  return true;
}

std::string TqbkCTeXmlUtils::LimparLinhasXml(const std::string& texto) { return CompactXml(texto); }

namespace {

// Runs a validator under the unit's lock; its errors, one a line, go to `erros`, and the first one
// raises.
void validar(const std::string& xml, const std::string& pasta, const std::string& ns, const std::string& xsd,
             std::string& erros) {
  fb::StringList lista;
  {
    // The lock is declared before v, so it is released after the validator is destroyed. The list
    // of errors lives outside the block and is handled without the lock.
    std::lock_guard trava(travaEsquema());
    TqbkSchemaValidator v;
    v.SetSchemaFolder(pasta);
    if (!xsd.empty()) v.AddSchema(ns, xsd);
    v.LoadXML(xml);
    std::vector<std::string> l;
    v.GetErrorList(l);
    for (auto& e : l) lista.Add(e);
  }
  // Filled before the raise: the exception names just the first error, while the caller finds the
  // whole list in erros.
  erros = lista.Text();
  if (!lista.Empty())
    throw CreateFmt<EqbkCTeSchemaValidationException>("O arquivo contém 1 ou mais erros no de validação de esquema %s",
                                                      "", lista[0]);
}

}  // namespace

void TqbkCTeXmlUtils::ValidarEsquemaXml(const std::string& xml, const std::string& ns, std::string& erros,
                                        const std::string& arquivoXsd) {
  const std::string xsd = ArquivoExistente(TqbkCTEUtils::ObterCaminhoAbsoluto(arquivoXsd));
  if (xsd.empty()) throw CreateFmt<EqbkCTeFileNotFoundException>("Arquivo de esquema: %s não encontrado.", "", arquivoXsd);
  if (ns.empty()) throw EqbkCTeCheckParams("URI deve ser informado para realizar a validação de Esquema");
  validar(xml, fs::path(xsd).parent_path().string(), ns, xsd, erros);
}

void TqbkCTeXmlUtils::ValidarEsquemaPasta(const std::string& xml, const std::string& pastaEsquemas, std::string& erros) {
  validar(xml, pastaEsquemas, {}, {}, erros);
}

void TqbkCTeXmlUtils::ExtrairCTe(int n, const std::string& texto, std::string& resultado, bool comProtocolo) {
  resultado.clear();
  if (n < 0) return;
  // n counts from 0. The search is on plain text, so the input need not parse, and the blank in
  // the mark keeps out longer element names that begin alike. The result starts at infCte itself,
  // without the element around it.
  std::size_t p = texto.find("<infCte ");
  for (int i = 0; i < n && p != std::string::npos; ++i) p = texto.find("<infCte ", p + 12);
  if (p == std::string::npos) return;
  const std::string fim = comProtocolo ? "</protCTe>" : "</infCte>";
  // The end is the first closing tag after the start. With p at 100 and the 9-character closing
  // tag of infCte at 500, 500 + 9 - 100 = 409 characters are taken, closing tag included.
  const auto f = texto.find(fim, p);
  if (f == std::string::npos) return;
  resultado = texto.substr(p, f + fim.size() - p);
}

int TqbkCTeXmlUtils::ContarCTe(const std::string& texto) {
  int n = 0;
  // Same mark as in ExtrairCTe, so its indexes run from 0 to this count less one.
  for (auto p = texto.find("<infCte "); p != std::string::npos; p = texto.find("<infCte ", p + 1)) ++n;
  return n;
}

int TqbkCTeXmlUtils::ContarEventos(const std::string& xml) {
  // infEvento must be a direct child of eventoCTe, so those inside retEventoCTe answers are not
  // counted; an unreadable text counts 0.
  return static_cast<int>(listar(xml, "//*[local-name()=\"eventoCTe\"]/*[local-name()=\"infEvento\"]", false).size());
}

bool TqbkCTeXmlUtils::XmlValido(const std::string& texto) { return utils().XmlValido(texto); }

void TqbkCTeXmlUtils::ProtegerQrCode(std::string& texto) {
  // One CDATA section already present leaves the text alone, so a second call does not nest
  // sections. The wrapping lets a bare "&" in the value through the parser, which is why
  // ObterCTeDoLog calls this before XmlValido.
  if (fb::ifind(texto, "<qrCodCTe>") == std::string::npos || fb::ifind(texto, "<qrCodCTe><![CDATA[") != std::string::npos)
    return;
  texto = fb::replaceAll(texto, "<qrCodCTe>", "<qrCodCTe><![CDATA[");
  texto = fb::replaceAll(texto, "</qrCodCTe>", "]]></qrCodCTe>");
}

// ---- TqbkCTeXMLLogs ---------------------------------------------------------------------------

TqbkCTeXMLLogs::TqbkCTeXMLLogs() : utils_(std::make_unique<fb::platform::TqbkCTeKarstUtils>()) {}
TqbkCTeXMLLogs::~TqbkCTeXMLLogs() = default;

std::string TqbkCTeXMLLogs::CarregarLog(const std::string& log) {
  const std::string t = fb::trim(log);
  // A text without "<" may be a path: if the file exists its content is used, otherwise the
  // original text goes back untrimmed. Callers can thus pass a log or its file name.
  if (!t.empty() && t.find('<') == std::string::npos) {
    const std::string p = ArquivoExistente(utils_->ExpandirCaminho(t));
    if (!p.empty()) return utils_->LerXml(utils_->LerArquivo(p));
  }
  return log;
}

std::string TqbkCTeXMLLogs::ObterCTeDoLog(const std::string& chave, const std::string& log) {
  if (!TqbkCTEUtils::SomenteDigitos(chave)) throw EqbkCTeCheckParams(kMsgChaveSomenteNumeros);
  std::string texto = CarregarLog(log);
  TqbkCTeXmlUtils::ProtegerQrCode(texto);
  // The accents stay: the CT-e goes out signed, and its digest covers them.
  if (!utils_->XmlValido(texto)) throw EqbkCTeCheckParams("Arquivo de Log Vazio");
  const std::vector<std::string> filhos = listar(texto, "/*/*", false);
  if (filhos.empty()) throw EqbkCTeCheckParams("Arquivo Log não contem Chave de CTe ou é inválido.");
  // The children of the root are searched as text, so the key may stand in an attribute or in a
  // field; the first one that holds it wins. No match gives an empty text, which GerarESalvar
  // turns into an exception.
  for (const auto& f : filhos)
    if (f.find(chave) != std::string::npos) return f;
  return {};
}

std::string TqbkCTeXMLLogs::ObterProtCTeDoLog(const std::string& chave, const std::string& log) {
  if (!TqbkCTEUtils::SomenteDigitos(chave)) throw EqbkCTeCheckParams(kMsgChaveSomenteNumeros);
  return consultar(CarregarLog(log), ".//kvx:protCTe", false, kNsKvx);
}

// The path finds a chCTe equal to the key under a protCTe and climbs two levels, from chCTe over
// infProt to protCTe, so the whole protocol is returned. No match gives an empty text, and
// GerarESalvar raises on it.
std::string TqbkCTeXMLLogs::ObterProtCTePorChave(const std::string& chave, const std::string& log) {
  if (!TqbkCTEUtils::SomenteDigitos(chave)) throw EqbkChaveCTeException(kMsgChaveSomenteNumeros);
  // The key is all digits: it cannot change what the expression selects.
  const std::vector<std::string> achados =
      listar(CarregarLog(log),
             "//*[local-name()=\"protCTe\"]//*[local-name()=\"chCTe\" and text()=\"" + chave + "\"]/../..", false);
  // A log holding two protocols of one CT-e says nothing sure of it: none of them is taken.
  if (achados.size() > 1)
    throw CreateFmt<EqbkCTeXmlTomadorServico>("O Log traz %s protocolos do CTe Id: %s: nenhum arquivo foi gerado", "",
                                              std::to_string(achados.size()), chave);
  return achados.empty() ? std::string() : semPrimeiro(achados.front(), std::string(" xmlns=\"") + kNamespaceCTe + "\"");
}

void TqbkCTeXMLLogs::ListarInfCte(const std::string& log, std::vector<std::string>& lista) {
  // Appends without clearing: lista keeps what it held.
  for (auto& i : listar(CarregarLog(log), ".//kvx:infCte", false, kNsKvx)) lista.push_back(std::move(i));
}

void TqbkCTeXMLLogs::ListarChavesPorStatus(const std::string& log, int cStat, std::vector<std::string>& lista) {
  // Each protocol's own infProt read as XML, its fields by local name whatever their prefix: a
  // status or key in a comment, or written twice, is none of the protocol's.
  using fb::platform::TqbkKarstUtils;
  const std::string status = std::to_string(cStat);
  const std::string texto = CarregarLog(log);
  try {
    const fb::xml::Document doc = TqbkKarstUtils::LerDocumento(texto);
    fb::xml::XPath xp(doc);
    xp.setNamespaces(kNsKvx);
    for (const fb::xml::Node p : xp.select(".//kvx:protCTe")) {
      const fb::xml::Node inf = TqbkKarstUtils::FilhoUnico(p, "infProt");
      // The key is listed unchecked; GerarPorNumero tests its length and digits before it names a
      // file with it.
      if (TqbkKarstUtils::CampoUnico(inf, "cStat") == status) lista.push_back(TqbkKarstUtils::CampoUnico(inf, "chCTe"));
    }
  } catch (const std::exception&) {
    // A log that does not parse lists no key, as before.
  }
}

// A missing file raises here, where CarregarLog would hand the text back.
std::string TqbkCTeXMLLogs::LerArquivoLog(const std::string& arquivo) {
  const std::string p = ArquivoExistente(utils_->ExpandirCaminho(arquivo));
  if (p.empty()) throw CreateFmt<EqbkCTeCheckParams>("Arquivo de Log:  %s não encontrado.", "", arquivo);
  return utils_->LerArquivo(p);
}

std::string TqbkCTeXMLLogs::ResolverLog(const std::string& texto, const std::string& pasta) {
  const std::string t = fb::trim(texto);
  if (!t.empty() && t.front() == '/') {
    const std::string p = ArquivoExistente(t);
    if (p.empty()) throw CreateFmt<EqbkCTeLoadLogCancelamento>(kMsgArquivoLogNaoExiste, "", texto);
    return utils_->LerArquivo(p);
  }
  if (!t.empty() && t.find('<') == std::string::npos && !pasta.empty()) {
    // Just the last path component is kept: "sub/a.xml" is looked for as "a.xml" in pasta. If it
    // is not found, the text itself is returned below.
    const std::string nome = fs::path(fb::toPosixPath(t)).filename().string();
    const std::string p = nome.empty() ? std::string() : ArquivoExistente(ComBarra(utils_->NormalizarCaminho(pasta)) + nome);
    if (!p.empty()) return utils_->LerArquivo(p);
  }
  return texto;
}

// ---- TqbkCTeXmlTomadorServico ------------------------------------------------------------------

TqbkCTeXmlTomadorServico::TqbkCTeXmlTomadorServico()
    : logs_(std::make_unique<TqbkCTeXMLLogs>()), utils_(std::make_unique<fb::platform::TqbkCTeKarstUtils>()) {}
TqbkCTeXmlTomadorServico::~TqbkCTeXmlTomadorServico() = default;

namespace {

bool numeroComTamanho(const std::string& numero, std::size_t tamanho) {
  return numero.size() == tamanho && TqbkCTEUtils::SomenteDigitos(numero);
}

}  // namespace

std::string TqbkCTeXmlTomadorServico::LogDoMarcador(const std::string& numero) {
  // A marker is a file named by the receipt or key itself; what it holds gives the name of the
  // send log. No marker or no name gives an empty text.
  const std::string marcador = ArquivoExistente(ComBarra(DiretorioXmlTomadorServico) + numero);
  if (marcador.empty()) return {};
  // Only a file of the log folder: the marker's value names no other place.
  const std::string nome = utils_->LerMarcadorEnvio(marcador);
  return nome.empty() ? std::string() : ComBarra(DiretorioLog) + nome;
}

void TqbkCTeXmlTomadorServico::GerarPorNumero(const std::string& numero) {
  // 15 characters stand for a receipt, 44 for a key; another length raises, while a right length
  // with a non-digit ends quietly further down.
  if (numero.size() != 15 && numero.size() != 44)
    throw CreateFmt<EqbkCTeXmlTomadorServico>(
        "O Número informado: %s não se refere nem a um Recibo e nem a uma Chave de CTe", DiretorioLogErro, numero);
  // Numbers come from answers and name files: only digits do.
  if (!TqbkCTEUtils::SomenteDigitos(numero)) return;
  const std::string pasta = ComBarra(DiretorioXmlTomadorServico);
  const std::string logEnvio = LogDoMarcador(numero);
  std::string xml;
  if (numero.size() == 44) {
    // Without its marker the send log of a key is unknown, so nothing is generated and nothing
    // raised.
    if (logEnvio.empty()) return;
    LogEnvio = logEnvio;
    Id = numero;
    ArquivoDestino = pasta + numero + "-cte.xml";
    GerarESalvar(xml);
    return;
  }
  std::vector<std::string> chaves;
  logs_->ListarChavesPorStatus(LogConsultaRecibo, 100, chaves);
  if (logEnvio.empty()) {
    // A receipt without its marker: the lot's answer was lost (the program stopped while it was
    // on its way) and the CT-e was sent again, refused as a duplicate naming this receipt. Only
    // the answer of this very receipt counts; each authorised key whose own marker names the
    // send log that carried it last gets its file from that log, which the digVal comparison
    // holds to the CT-e the authority authorised.
    if (fb::trim(TqbkCTEUtils::ObterValorTag("nRec", logs_->CarregarLog(LogConsultaRecibo))) != numero) return;
    for (const auto& chave : chaves) {
      if (!numeroComTamanho(chave, 44)) continue;
      LogEnvio = LogDoMarcador(chave);
      if (LogEnvio.empty()) continue;
      Id = chave;
      ArquivoDestino = pasta + chave + "-cte.xml";
      GerarESalvar(xml);
    }
    return;
  }
  LogEnvio = logEnvio;
  // Only the CT-e of this lot: a protocol of a key the lot did not send says nothing of it.
  std::vector<std::string> doLote;
  if (!chaves.empty()) {
    std::vector<std::string> infCtes;
    logs_->ListarInfCte(LogEnvio, infCtes);
    for (const auto& i : infCtes) doLote.push_back(TqbkCTEUtils::ObterChaveDoId(i));
  }
  int feitas = 0;
  for (const auto& chave : chaves) {
    // A key counts when it has 44 digits and stands among the infCte of the send log; for a key
    // the lot did not send, GerarESalvar could raise and stop the remaining keys.
    if (!numeroComTamanho(chave, 44) || std::find(doLote.begin(), doLote.end(), chave) == doLote.end()) continue;
    Id = chave;
    ArquivoDestino = pasta + chave + "-cte.xml";
    GerarESalvar(xml);
    ++feitas;
  }
  // The receipt's marker goes when at least one CT-e was handled, otherwise it stays for a later
  // attempt. An exception in the loop leaves it too; a failed removal is ignored through ec.
  if (feitas > 0) {
    std::error_code ec;
    fs::remove(ArquivoExistente(pasta + numero), ec);
  }
}

// Id, LogEnvio and a consultation log must be set before. The CT-e is taken first, then its
// protocol, and if either is missing an exception is raised before anything is written.
void TqbkCTeXmlTomadorServico::GerarESalvar(std::string& xml) {
  auto naoEncontrada = [&](const std::string& log) {
    return CreateFmt<EqbkCTeXmlTomadorServico>("CTe Id: %s não encontrada no Log : %s ", DiretorioLogErro, Id, log);
  };
  std::string cte = logs_->ObterCTeDoLog(Id, LogEnvio);
  if (cte.empty()) throw naoEncontrada(LogEnvio);
  cte = TqbkCTeXmlUtils::ObterCorpoSoap(cte);

  std::string protocolo;
  // The receipt log has precedence and its protocol is used as extracted; the status log is
  // consulted just when no receipt log is set, and its protocol is rebuilt field by field.
  if (!LogConsultaRecibo.empty()) {
    protocolo = logs_->ObterProtCTePorChave(Id, LogConsultaRecibo);
    if (protocolo.empty()) throw naoEncontrada(LogConsultaRecibo);
  } else {
    const std::string prot = logs_->ObterProtCTePorChave(Id, LogConsultaSituacao);
    if (prot.empty()) throw naoEncontrada(LogConsultaSituacao);
    const std::string cStat = fb::trim(TqbkCTEUtils::ObterValorTag("cStat", prot));
    // Only an authorised CT-e has a protocol to join: any other status is said as such.
    if (cStat != "100")
      throw CreateFmt<EqbkCTeXmlTomadorServico>(
          "O CTe Id: %s não está autorizado no Log de consulta da situação (cStat %s): nenhum arquivo foi gerado.",
          DiretorioLogErro, Id, cStat);
    auto tag = [&](const char* t) { return TqbkCTEUtils::ObterValorTag(t, prot); };
    std::string versao = "3.00";
    // The mark has 16 characters and the quote one more, so the 4 version characters start at p +
    // 17 and end before p + 21. If the attribute is not found written this way, "3.00" stands.
    if (auto p = prot.find("<protCTe versao="); p != std::string::npos && p + 21 <= prot.size())
      versao = prot.substr(p + 17, 4);
    std::string inf = fb::formatMessage("<tpAmb>%s</tpAmb>", tag("tpAmb"));
    inf = fb::formatMessage("%s<verAplic>%s</verAplic>", inf, tag("verAplic"));
    inf = fb::formatMessage("%s<chCTe>%s</chCTe>", inf, tag("chCTe"));
    inf = fb::formatMessage("%s<dhRecbto>%s</dhRecbto>", inf, tag("dhRecbto"));
    inf = fb::formatMessage("%s<nProt>%s</nProt>", inf, tag("nProt"));
    inf = fb::formatMessage("%s<digVal>%s</digVal>", inf, tag("digVal"));
    inf = fb::formatMessage("%s<cStat>%s</cStat>", inf, tag("cStat"));
    inf = fb::formatMessage("%s<xMotivo>%s</xMotivo>", inf, tag("xMotivo"));
    // The fields are arguments, not the format, so a "%" in xMotivo is left as it is. nProt, with
    // "CTe" before it, forms the Id of infProt.
    protocolo = fb::formatMessage("<protCTe versao=\"%s\">%s</protCTe>", versao,
                                  fb::formatMessage("<infProt Id=\"CTe%s\">%s</infProt>", tag("nProt"), inf));
  }

  std::string resultado;
  // The join happens when the digest of the CT-e sent matches the protocol's digVal. Otherwise no
  // exception is raised: the message takes the place of the XML, and the new ArquivoDestino,
  // "Erro-" plus Id, has it written even if no target was set.
  if (utils_->CompararDigestValue(cte, protocolo)) {
    resultado = fb::formatMessage(Template, cte, protocolo);
  } else {
    ArquivoDestino = ComBarra(utils_->NormalizarCaminho(DiretorioXmlTomadorServico)) + "Erro-" + Id;
    resultado = fb::formatMessage("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ",
                                  TqbkCTEUtils::ObterValorTag("DigestValue", cte),
                                  TqbkCTEUtils::ObterValorTag("digVal", protocolo));
  }
  if (!ArquivoDestino.empty()) {
    utils_->GravarArquivo(resultado, ArquivoDestino);
    if (OnGenerateXMLTomadorServico) OnGenerateXMLTomadorServico(ArquivoDestino, resultado);
  }
  std::error_code ec;
  // Comes after the writing, so an exception on the way keeps the key's marker for another
  // attempt.
  if (const std::string marcador = ArquivoExistente(ComBarra(DiretorioXmlTomadorServico) + Id); !marcador.empty())
    fs::remove(marcador, ec);
  xml = resultado;
}

// ---- TqbkCTeXmlCancelamentoDestinatario ---------------------------------------------------------

TqbkCTeXmlCancelamentoDestinatario::TqbkCTeXmlCancelamentoDestinatario()
    : utils_(std::make_unique<fb::platform::TqbkCTeKarstUtils>()) {}
TqbkCTeXmlCancelamentoDestinatario::~TqbkCTeXmlCancelamentoDestinatario() = default;

void TqbkCTeXmlCancelamentoDestinatario::SetLogPedido(const std::string& v) {
  // The test looks for element names in the content, so the log text itself is expected, not its
  // path. The field is assigned after the test and keeps its old value on refusal.
  if (v.find("infCanc") == std::string::npos && v.find("infEvento") == std::string::npos)
    throw EqbkCTeNotaCanceladaDestinatario("O conteúdo do Log de pedido de Cancelamento é inválido.", DiretorioLogErro);
  LogPedido = v;
}

void TqbkCTeXmlCancelamentoDestinatario::SetLogRetorno(const std::string& v) {
  if (v.find("retCancCTe") == std::string::npos && v.find("retEventoCTe") == std::string::npos)
    throw EqbkCTeNotaCanceladaDestinatario("O conteúdo fo Log de Retorno de Cancelamento é inválido", DiretorioLogErro);
  LogRetorno = v;
}

void TqbkCTeXmlCancelamentoDestinatario::GerarXmlCancelamento(std::string& xml) {
  using E = EqbkCTeNotaCanceladaDestinatario;
  if (!Id.empty() && Id[0] == 'N') throw E(kMsgChaveSomenteNumeros, DiretorioLogErro);
  // infCanc, the older form, is tried first; evento remembers which form was found and later picks
  // the matching answer element.
  std::string elemento = consultar(LogPedido, ".//kvx:infCanc", false, kNsKvx);
  const bool evento = elemento.empty();
  if (evento) elemento = consultar(LogPedido, ".//kvx:infEvento", false, kNsKvx);
  const std::string idElemento = consultar(elemento, "/*/@Id", true);
  const std::string id = Id.find("ID") == std::string::npos ? "ID" + Id : Id;
  // A cancellation event carries the event's Id: its type, the key and the sequence 01.
  const std::string chave = Id.find("ID") == 0 ? Id.substr(2) : Id;
  // For a key K the request must carry "ID" + K, or "ID110111" + K + "01" for the event: 2 + 6 +
  // 44 + 2 = 54 characters. An unreadable request gives no Id and ends here as well.
  if (idElemento.empty() || (idElemento != id && idElemento != "ID110111" + chave + "01"))
    throw E("ID informado não confere com a chave do log de pedido de cancelamento.", DiretorioLogErro);
  // The reply's own answer, read as XML by local name: the answer (retCancCTe/infCanc for an old
  // cancellation, retEventoCTe/infEvento for the event) whose own chCTe is the request's key, the
  // only one that is; its own cStat decides. A key or status elsewhere in the reply decides nothing.
  using fb::platform::TqbkKarstUtils;
  std::size_t quantas = 0;
  fb::xml::Node proprio;
  std::string chavePedido;
  // Declared outside the try because proprio, a node of this document, is read after it; the
  // request's key is copied to a string for the same reason.
  std::optional<fb::xml::Document> docRetorno;
  try {
    const fb::xml::Document docPedido = TqbkKarstUtils::LerDocumento(elemento);
    chavePedido = TqbkKarstUtils::CampoUnico(docPedido.root(), "chCTe");
    docRetorno = TqbkKarstUtils::LerDocumento(LogRetorno);
    proprio = evento ? TqbkKarstUtils::RespostaAoPedido(*docRetorno, docPedido.root(), "retEventoCTe", "infEvento",
                                                        "chCTe", &quantas)
                     : TqbkKarstUtils::RespostaAoPedido(*docRetorno, docPedido.root(), "retCancCTe", "infCanc",
                                                        "chCTe", &quantas);
  } catch (const std::exception&) {
    proprio = fb::xml::Node();
  }
  if (quantas > 1)
    throw CreateFmt<E>("O log de retorno traz %s respostas ao pedido do CTe Id: %s: nenhum arquivo foi gerado.",
                       DiretorioLogErro, std::to_string(quantas), chavePedido);
  if (!proprio)
    throw E("A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento.",
            DiretorioLogErro);
  const std::string cStat = TqbkKarstUtils::CampoUnico(proprio, "cStat");
  // Either status is accepted for both forms of request.
  if (cStat != "101" && cStat != "135") throw E("Não se trata de cancelamento de NF-e homologado.", DiretorioLogErro);
  auto limpar = [](std::string t) {
    // An XML declaration is allowed only at the start of a document, so it must go before the text
    // is placed in Template. Three spellings are removed; a lone "\n" stays.
    t = semPrimeiro(t, "<?xml version=\"1.0\"?>");
    t = semPrimeiro(t, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    t = semPrimeiro(t, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    return fb::replaceAll(t, "\r\n", "");
  };
  SetLogPedido(limpar(LogPedido));
  SetLogRetorno(limpar(LogRetorno));
  if (Template.empty()) throw E("O arquivo de template não foi configurado.", DiretorioLogErro);
  // Template takes the request first and the reply second.
  xml = fb::formatMessage(Template, LogPedido, LogRetorno);
}

}  // namespace fb::cte
