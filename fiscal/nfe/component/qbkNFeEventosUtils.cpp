/*
 * Resolves logs, templates and XML fragments for NF-e events, then joins an event as sent with its
 * answer into one recipient document. GerarXml drives the main path: LerLog turns each log name
 * into text, ObterEventoDoLog cuts out the sent evento, and the matching answer is sought in the
 * reply before the template is filled. ArquivoExistenteNFe underlies the file lookups and reports
 * a missing file as an empty string, so each caller decides whether that is an error. The static
 * helpers keep no state; only the fields set on TqbkEventosXmlDestinatario before GerarXml carry
 * any.
 */
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"
#include "platform/server/KarstUtils.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// Bound to the prefix kvx in ObterEventoDoLog. XPath compares namespace URIs as plain strings, so
// a change of even one character here would make each evento lookup come back empty.
const char* kNsNFe = "http://www.portalfiscal.inf.br/nfe";


// Takes a leading slash, a leading double backslash, or a drive with a separator: "C:/a.xml"
// passes, "C:a.xml" does not because its third character is no separator. The size test comes
// first so that t[2] is not read on a shorter text.
bool absoluto(const std::string& nome) {
  std::string t = fb::trim(nome);
  return !t.empty() && t.find('<') == std::string::npos &&
         (t[0] == '/' || t.starts_with("\\\\") || (t.size() > 2 && t[1] == ':' && (t[2] == '\\' || t[2] == '/')));
}

}  // namespace

std::string ArquivoExistenteNFe(const std::string& caminho) {
  if (fb::trim(caminho).empty() || caminho.find('<') != std::string::npos) return {};
  std::error_code ec;
  fs::path p = fb::resolveNoCase(fb::toPosixPath(caminho));
  // The error_code overload makes a failed file query count as "no file" instead of raising.
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

std::string CaminhoWsdlNFe(const std::string& ns, const std::string& path) {
  auto p = ns.find("://");
  // With a four-letter scheme p is 4 and the search starts at 7, past both slashes of the
  // separator, so it stops at the slash that ends the host. Without a scheme or such a slash the
  // whole of ns is kept.
  auto h = p == std::string::npos ? std::string::npos : ns.find('/', p + 3);
  // Nothing is put between the two parts, so path must bring its own leading slash.
  return (h == std::string::npos ? ns : ns.substr(0, h)) + path;
}

std::string TqbkEventosXMLUtils::ObterConteudoTag(const std::string& tag, const std::string& xml) {
  // This is a plain text search: an opening tag that carries attributes or a prefix is not found.
  const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">";
  auto a = xml.find(abre);
  if (a == std::string::npos) return {};
  a += abre.size();
  // The closing tag is sought only after the opening one. A missing closing tag gives the same
  // empty result as an empty element.
  auto f = xml.find(fecha, a);
  return f == std::string::npos ? std::string() : xml.substr(a, f - a);
}

std::string TqbkEventosXMLUtils::ObterElementoRaiz(const fb::platform::TqbkKarstUtils& u, const std::string& xml) {
  std::string r;
  try {
    u.ConsultarXPath(xml, "*", false, "", r);
  } catch (const std::exception&) {
    return {};
  }
  return r;
}

std::string TqbkEventosXMLUtils::RemoverEnvelopeSoap(const fb::platform::TqbkKarstUtils& u, const std::string& xml) {
  try {
    // The root's own namespace is bound to the prefix soap, so SOAP 1.1 and 1.2 envelopes both
    // match one expression. A reply without an envelope selects nothing and is returned whole.
    std::string ns = u.ObterNamespaceRaiz(xml);
    std::string r;
    if (!ns.empty() && u.ConsultarXPath(xml, "soap:Envelope/soap:Body/*[1]", false, "xmlns:soap='" + ns + "'", r) &&
        !r.empty())
      return r;
  } catch (const std::exception&) {
  }
  return xml;
}

std::string TqbkEventosXMLUtils::CarregarArquivoTemplate(const fb::platform::TqbkKarstUtils& u,
                                                         const std::string& arquivo,
                                                         const std::string& diretorioLogErro) {
  const std::string caminho = u.ExpandirCaminho(arquivo);
  const std::string achado = ArquivoExistenteNFe(caminho);
  if (achado.empty())
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", diretorioLogErro,
                                                   caminho);
  return u.RemoverAcentosPadrao(u.LerArquivo(achado));
}

bool TqbkEventosXMLUtils::ConferirMascara(const std::string& texto, const std::string& mascara) {
  // Sizes are in bytes, so an accented letter in UTF-8 needs more than one mask position. As an
  // example, the mask "##-@&" accepts "12-Ab" and refuses "12-ab" at its fourth character.
  if (texto.size() != mascara.size()) return false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i], m = mascara[i];
    const bool ok = m == '#'   ? (c >= '0' && c <= '9')
                    : m == '&' ? (c >= 'a' && c <= 'z')
                    : m == '@' ? (c >= 'A' && c <= 'Z')
                               : c == m;
    if (!ok) return false;
  }
  return true;
}

int TqbkEventosXMLUtils::ContarEventos(const fb::platform::TqbkKarstUtils& u, const std::string& xml) {
  std::vector<std::string> lista;
  try {
    // Matching on local-name() ignores prefix and namespace, and "//" searches at every depth, so
    // an infEvento inside a retEvento is counted too.
    u.ListarXPath(xml, "//*[local-name()='infEvento']", false, "", lista);
  } catch (const std::exception&) {
    // Unreadable XML and XML without events both give 0.
    return 0;
  }
  return static_cast<int>(lista.size());
}

std::string TqbkEventosXMLUtils::ObterEvento(const fb::platform::TqbkKarstUtils& u, int indice, const std::string& xml) {
  std::vector<std::string> lista;
  try {
    u.ListarXPath(xml, "//*[local-name()='infEvento']", false, "", lista);
  } catch (const std::exception&) {
    return {};
  }
  // ContarEventos uses the same expression, so for the same xml the valid indexes run from 0 to
  // its result minus 1.
  return indice >= 0 && indice < static_cast<int>(lista.size()) ? lista[indice] : std::string();
}

std::string TqbkEventosXMLLogs::LerLog(const fb::platform::TqbkKarstUtils& u, const std::string& log,
                                       const std::string& diretorioLog, const std::string& diretorioLogErro) {
  std::string texto;
  if (absoluto(log)) {
    std::string p = ArquivoExistenteNFe(log);
    if (p.empty()) throw CreateFmt<EqbkEventoLogNotFoundException>("Arquivo de Log %s não existe.", diretorioLogErro, log);
    texto = u.LerArquivo(p);
  } else if (std::string p = log.find('<') == std::string::npos
                                 ? ArquivoExistenteNFe(u.ExpandirCaminho(diretorioLog) + fb::trim(log))
                                 : std::string();
             !p.empty()) {
    texto = u.LerArquivo(p);
  } else if (std::string q = log.find('<') == std::string::npos ? ArquivoExistenteNFe(u.ExpandirCaminho(log)) : std::string();
             !q.empty()) {
    texto = u.LerArquivo(q);
  } else {
    // A relative name that matches no file ends here and is handled as if it were the log's
    // content.
    texto = log;
  }
  return u.LerXml(texto);
}

std::string TqbkEventosXMLLogs::ObterEventoDoLog(const fb::platform::TqbkKarstUtils& u, const std::string& id,
                                                 const std::string& logEnvio, const std::string& diretorioLog,
                                                 const std::string& diretorioLogErro) {
  std::string texto = logEnvio;
  // When the text already holds an event it is used directly, with no file access; this is the
  // usual way in from GerarXml, which passes a log it has read. Lowering the case lets "Id" and
  // "id" both match.
  if (fb::lower(texto).find("<infevento id=") == std::string::npos)
    texto = LerLog(u, logEnvio, diretorioLog, diretorioLogErro);
  std::string evento;
  try {
    u.ConsultarXPath(texto, ".//kvx:evento", false, std::string("xmlns:kvx='") + kNsNFe + "'", evento);
  } catch (const std::exception&) {
    // Dropping any partial result lets a failed query and an empty one share the error below.
    evento.clear();
  }
  if (evento.empty())
    throw CreateFmt<EqbkEventoXmlDestinatario>("Evento Id: %s não encontrada no Log : %s ", diretorioLogErro, id,
                                               texto);
  return evento;
}

std::string TqbkEventosXmlDestinatario::GerarXml(const fb::platform::TqbkKarstUtils& u) {
  std::string envio = TqbkEventosXMLLogs::LerLog(u, LogEnvio, DiretorioLog, DiretorioLogErro);
  std::string retorno = TqbkEventosXMLLogs::LerLog(u, LogRetorno, DiretorioLog, DiretorioLogErro);
  if (!u.XmlValido(envio))
    throw EqbkEventoRetException("O log de envio do evento está inválido ou não foi possível encontrá-lo",
                                 DiretorioLogErro);
  std::string evento = TqbkEventosXMLLogs::ObterEventoDoLog(u, Id, envio, DiretorioLog, DiretorioLogErro);
  // The answer to this event (its key, type and sequence), never another event's answer the same
  // reply holds.
  std::string retEvento;
  try {
    using fb::platform::TqbkKarstUtils;
    const fb::xml::Document docEvento = TqbkKarstUtils::LerDocumento(evento);
    const fb::xml::Document docRetorno = TqbkKarstUtils::LerDocumento(retorno);
    const fb::xml::Node proprio = TqbkKarstUtils::RespostaAoPedido(
        docRetorno, TqbkKarstUtils::FilhoUnico(docEvento.root(), "infEvento"), "retEvento", "infEvento", "chNFe");
    // The match is the inner infEvento, so its parent is written out to give the template the
    // whole retEvento.
    if (proprio) retEvento = proprio.parent().xml();
  } catch (const std::exception&) {
    retEvento.clear();
  }
  // This check stands before the template is filled, so a reply without the matching answer leaves
  // no output file.
  if (retEvento.empty())
    throw CreateFmt<EqbkEventoRetException>("O log de retorno não traz a resposta ao evento Id: %s: nenhum arquivo foi gerado.",
                                            DiretorioLogErro, Id);
  // The arguments are positional: the template takes the evento first and the answer second.
  std::string resultado = fb::formatMessage(Template, evento, retEvento);
  if (!ArquivoSaida.empty()) GravarArquivoDestinatario(resultado, ArquivoSaida);
  return resultado;
}

}  // namespace fb::nfe
