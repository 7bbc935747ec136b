/*
 * Guards an authorisation found by key before it is taken for the XML just sent. The reply is
 * searched for an authorised infProt of the key, the sent XML is then parsed for its own
 * DigestValue, and the two digests are compared. An empty result means there is no objection,
 * either because they agree or because nothing was authorised.
 */
#include "robot/processor/shared/ConteudoAutorizado.h"

#include "common/xml/XmlOutside.h"

#include <string>
#include <vector>

namespace robo {

QString DigestValueEnviado(const QString& xmlAssinado, const QString& chave) {
  if (chave.isEmpty()) return QString();
  const std::string k = chave.toStdString();
  try {
    const fb::xml::Document d = fb::xml::Document::parse(xmlAssinado.toStdString());
    for (const fb::xml::Node r : fb::xml::elementsNamed(d.documentNode(), "Reference")) {
      const std::string uri = r.attribute("URI").value_or("");
      // The size test keeps front() off an empty URI and demands more than the key alone, so "#"
      // plus a prefix plus the key passes and a bare key does not.
      if (uri.size() > k.size() && uri.front() == '#' && uri.ends_with(k))
        return QString::fromStdString(fb::xml::childText(r, {"DigestValue"}));
    }
  } catch (const std::exception&) {
  }
  return QString();
}

QString ConteudoNaoAutorizado(const RespostaXml& autorizacao, std::string_view elementoChave, const QString& chave,
                              const QString& xmlEnviado) {
  const std::string k = chave.toStdString();
  std::vector<std::string> protocolo;
  for (auto& p : fb::xml::fieldsOfElements(autorizacao.vista(), "infProt", {std::string(elementoChave), "nProt", "digVal",
                                                                           "cStat"}))
    if (p[0] == k && (p[3] == "100" || p[3] == "150")) {
      // Each row follows the order of the names asked for: 0 key, 1 nProt, 2 digVal, 3 cStat.
      protocolo = std::move(p);
      break;
    }
  autorizacao.liberarPaginas();
  if (protocolo.empty()) return QString();
  const QString nProt = QString::fromStdString(protocolo[1]), digVal = QString::fromStdString(protocolo[2]);
  const QString enviado = DigestValueEnviado(xmlEnviado, chave);
  // The emptiness test comes first because a missing digVal and an XML without a digest would
  // otherwise compare as equal.
  if (!digVal.isEmpty() && digVal == enviado) return QString();
  const QString dv = enviado.isEmpty() ? QString("(nenhum)") : enviado;
  if (digVal.isEmpty())
    return "Conteúdo não confirmado: a SEFAZ autorizou a chave " + chave + " (protocolo " + nProt +
           ") sem digVal, e o XML enviado agora (DigestValue " + dv +
           ") não pode ser conferido com o autorizado; confira na SEFAZ o documento autorizado antes de processar a "
           "linha de novo";
  return "Conteúdo não autorizado: a SEFAZ autorizou a chave " + chave + " com outro conteúdo (protocolo " + nProt +
         ", digVal " + digVal + ") e o XML enviado agora tem o DigestValue " + dv +
         "; o conteúdo desta linha não foi autorizado: restaure na linha os dados do primeiro envio (o XML assinado "
         "dele está no log do documento) e processe de novo, ou cancele o documento autorizado (protocolo " +
         nProt + ")";
}

}  // namespace robo
