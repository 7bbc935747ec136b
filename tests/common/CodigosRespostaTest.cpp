// Reading a reply's codes from its elements: a code's letters inside a signature's base64 are no
// code, and a message carried as text (escaped, in CDATA, or the escaped text alone, as a reply
// log holds it) is read as the reply's.
#include "tests/common/CodigosResposta.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"

namespace {

// The second code has spaces inside its element, so expecting "E10" below also checks that the
// texts are trimmed.
const std::string kMensagens =
    "<ListaMensagemRetorno xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><MensagemRetorno><Codigo>S02</Codigo>"
    "<Mensagem>Assinatura inválida.</Mensagem></MensagemRetorno><MensagemRetorno><Codigo> E10 </Codigo>"
    "</MensagemRetorno></ListaMensagemRetorno>";

// Each case goes through CodigosDeRetorno, which takes a Codigo only when its direct parent is a
// MensagemRetorno.
TEST(CodigosResposta, AreReadFromTheReturnMessagesWhereverTheReplyCarriesThem) {
  struct Caso {
    const char* nome;
    std::string resposta;
    std::vector<std::string> codigos;
  };
  // Both base64 texts hold letters that look like codes (S01, E10), which a bare text search would
  // find. The one real Codigo, S03, hangs from the reply's root, so it is no return message.
  const std::string assinada =
      "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Protocolo>1</Protocolo>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>hqS015qhRcQENEYHb4KO6</SignatureValue>"
      "<KeyInfo><X509Data><X509Certificate>MIIS01E10</X509Certificate></X509Data></KeyInfo></Signature>"
      "<Codigo>S03</Codigo></EnviarLoteRpsResposta>";
  // The result goes in unescaped, so each caller decides whether it travels as elements, escaped
  // text or CDATA.
  auto soap = [](const std::string& resultado) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><RecepcionarLoteRpsResponse xmlns=\"http://nfse.test\"><RecepcionarLoteRpsResult>" +
           resultado + "</RecepcionarLoteRpsResult></RecepcionarLoteRpsResponse></soap:Body></soap:Envelope>";
  };
  // Escaped twice, the message takes three parses: the envelope, the outputXML text found in its
  // leaf, then the list found in that one. The escaped text alone has no root element, so it is
  // read only by the second attempt, which wraps it in an element.
  const std::vector<Caso> casos = {
      {"signed, no return message", assinada, {}},
      {"the messages themselves", kMensagens, {"S02", "E10"}},
      {"escaped in a SOAP result", soap(fb::xml::escapeText(kMensagens)), {"S02", "E10"}},
      {"in CDATA in a SOAP result", soap("<![CDATA[" + kMensagens + "]]>"), {"S02", "E10"}},
      {"nested in a SOAP result", soap(kMensagens), {"S02", "E10"}},
      {"escaped twice", soap(fb::xml::escapeText("<outputXML>" + fb::xml::escapeText(kMensagens) + "</outputXML>")),
       {"S02", "E10"}},
      {"the escaped text alone", fb::xml::escapeText(kMensagens), {"S02", "E10"}},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(CodigosDeRetorno(k.resposta), k.codigos);
  }
  EXPECT_EQ(TextosNaResposta(assinada, "Codigo"), std::vector<std::string>{"S03"}) << "any Codigo, without a parent";
}

TEST(CodigosResposta, AReplyThatIsNoXmlFailsTheCheck) {
  // The first and last texts parse once wrapped but hold no markup; the mismatched tags fail both
  // parses.
  for (const std::string resposta : {"-1;/tmp/log/resposta.xml", "<html><body>Erro</p></html>", ""}) {
    SCOPED_TRACE(resposta);
    EXPECT_NONFATAL_FAILURE(CodigosDeRetorno(resposta), "the reply is no XML");
  }
}

}  // namespace
