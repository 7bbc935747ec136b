// Text routines of the NF-e events, the readers of their logs and the recipient XML of an event
// (the event as sent with the authority's answer).
#pragma once

#include <string>

#include "platform/server/KarstUtils.h"

namespace fb::nfe {

// The file of that path, found without regard to letter case; empty when there is none (a text
// holding "<" is XML, never a file name).
std::string ArquivoExistenteNFe(const std::string& caminho);
// The scheme and host of a namespace URI followed by the path.
std::string CaminhoWsdlNFe(const std::string& ns, const std::string& path);

class TqbkEventosXMLUtils {
 public:
  // The text between the first <tag> and the first </tag>.
  static std::string ObterConteudoTag(const std::string& tag, const std::string& xml);
  // The document element's XML (the declaration dropped); empty when the text is not XML.
  static std::string ObterElementoRaiz(const fb::platform::TqbkKarstUtils& u, const std::string& xml);
  // The Body's first child element of a SOAP answer; the answer itself when it has none or is
  // not XML.
  static std::string RemoverEnvelopeSoap(const fb::platform::TqbkKarstUtils& u, const std::string& xml);
  // A template file, accents removed; a missing file raises EqbkTemplateNotFoundException.
  static std::string CarregarArquivoTemplate(const fb::platform::TqbkKarstUtils& u, const std::string& arquivo,
                                             const std::string& diretorioLogErro);
  // Same length, each character matching: '#' a digit, '&' a-z, '@' A-Z, anything else itself.
  static bool ConferirMascara(const std::string& texto, const std::string& mascara);
  static int ContarEventos(const fb::platform::TqbkKarstUtils& u, const std::string& xml);
  // The index-th infEvento element (from 0); empty when out of range.
  static std::string ObterEvento(const fb::platform::TqbkKarstUtils& u, int indice, const std::string& xml);
};

class TqbkEventosXMLLogs {
 public:
  // A log given by name: an absolute path must exist; a relative name is a file of the log
  // folder, else of the program folder (letter case ignored), else the log text itself.
  static std::string LerLog(const fb::platform::TqbkKarstUtils& u, const std::string& log,
                            const std::string& diretorioLog, const std::string& diretorioLogErro);
  // The first evento element of the layout namespace in a send log.
  static std::string ObterEventoDoLog(const fb::platform::TqbkKarstUtils& u, const std::string& id,
                                      const std::string& logEnvio, const std::string& diretorioLog,
                                      const std::string& diretorioLogErro);
};

class TqbkEventosXmlDestinatario {
 public:
  std::string Template, Id, DiretorioLog, DiretorioXmlDestinatario, LogEnvio, LogRetorno, ArquivoSaida;
  std::string DiretorioLogErro;

  void SetTemplate(const std::string& v) { Template = v; }
  void SetId(const std::string& v) { Id = v; }
  void SetDiretorioLog(const std::string& v) { DiretorioLog = v; }
  void SetDiretorioXmlDestinatario(const std::string& v) { DiretorioXmlDestinatario = v; }
  void SetLogEnvio(const std::string& v) { LogEnvio = v; }
  void SetLogRetorno(const std::string& v) { LogRetorno = v; }
  void SetArquivoSaida(const std::string& v) { ArquivoSaida = v; }
  // The template filled with the evento of the send log and the retEvento of the answer; saved
  // when ArquivoSaida is named.
  std::string GerarXml(const fb::platform::TqbkKarstUtils& u);
};

}  // namespace fb::nfe
