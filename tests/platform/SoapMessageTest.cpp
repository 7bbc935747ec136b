// What a reply, or what its envelope carries, must be to count as a message of the service: the
// forms a hostile or broken peer sends (nothing, a page, markup cut short or nested without end,
// directly, in CDATA or escaped) are named, the forms providers really answer in are left alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/server/SoapMessage.h"

namespace soapmensagemteste {

std::string repetir(const std::string& pedaco, int vezes) {
  std::string r;
  for (int i = 0; i < vezes; ++i) r += pedaco;
  return r;
}

TEST(ServiceMessage, RepliesThatAreNoMessageAreNamedAndTheOthersLeftToTheCaller) {
  const std::string fundo = repetir("<a>", 100000) + repetir("</a>", 100000);
  const std::string limite = repetir("<a>", 64) + repetir("</a>", 64);
  struct Caso {
    std::string conteudo, motivo;
  } casos[] = {
      {"", "o retorno está vazio"},
      {" \r\n\t ", "o retorno está vazio"},
      {"<![CDATA[  ]]>", "o retorno está vazio"},
      {"<!DOCTYPE html>\n<html><body>Manutenção</body></html>", "o retorno é uma página HTML"},
      {"<HTML><body>erro</body></HTML>", "o retorno é uma página HTML"},
      {"&lt;!DOCTYPE html&gt;&lt;html&gt;&lt;/html&gt;", "o retorno é uma página HTML"},
      {"<ConsultarLoteRpsResposta><ListaNfse><CompNfse>", "o retorno está incompleto (<ConsultarLoteRpsResposta> não se fecha)"},
      {"&lt;ns2:Resposta&gt;&lt;Numero&gt;12", "o retorno está incompleto (<ns2:Resposta> não se fecha)"},
      {"<![CDATA[<Resposta><Numero>12]]>", "o retorno está incompleto (<Resposta> não se fecha)"},
      {"<Resposta><Numero a=\"1>2\"", "o retorno está incompleto (<Resposta> não se fecha)"},
      {"<Resposta><!-- sem fim", "o retorno está incompleto (<Resposta> não se fecha)"},
      {"<![CDATA[<Resposta/>", "o retorno tem uma seção CDATA sem fim"},
      {"<?xml version=\"1.0\"?><!-- nada -->", "o retorno não tem nenhum elemento"},
      {fundo, "o retorno tem elementos aninhados em mais de 64 níveis"},
      {"&lt;?xml version=\"1.0\"?&gt;" + repetir("&lt;a&gt;", 100000), "o retorno tem elementos aninhados em mais de 64 níveis"},
      {"<r>" + limite + "</r>", "o retorno tem elementos aninhados em mais de 64 níveis"},
      // A whole envelope is judged by what its Body carries down the elements alone in their parent.
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R xmlns=\"urn:r\"><outputXML> </outputXML></R></s:Body></s:Envelope>",
       "o retorno está vazio"},
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body>\n</s:Body></s:Envelope>", "o retorno está vazio"},
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><x>&lt;html&gt;&lt;/html&gt;</x></R></s:Body></s:Envelope>",
       "o retorno é uma página HTML"},
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><x>&lt;Resposta&gt;&lt;Numero&gt;</x></R></s:Body></s:Envelope>",
       "o retorno está incompleto (<Resposta> não se fecha)"},
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><retorno>Sucesso | Nota: 1</retorno></R></s:Body></s:Envelope>", ""},
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><a>1</a><b/></R></s:Body></s:Envelope>", ""},
      // An element written empty is a message with nothing to say (an answer without errors).
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><Result><b:MensagemErro xmlns:b=\"urn:b\"/></Result></R></s:Body>"
       "</s:Envelope>",
       ""},
      // Left to the caller: plain text, JSON, careless but complete markup, an empty root.
      {limite, ""},
      {"Serviço temporariamente indisponível.", ""},
      {"{\"success\": true}", ""},
      {"<Resposta><Mensagem>valor < 10 & sem escape</Mensagem></Resposta>", ""},
      {"<Resposta a='x/>y'/>", ""},
      {"<R><Mensagem>PROBLEMA AO CANCELAR <CancelarNfseEn... <soapenv:Envelo...</Mensagem></R>", ""},
      {"&lt;![CDATA[&lt;retorno&gt;&lt;status&gt;true&lt;/status&gt;&lt;/retorno&gt;]]&gt;", ""},
      {"<?xml version=\"1.0\"?>\n<ns2:Resposta xmlns:ns2=\"urn:x\"><![CDATA[<b>]]></ns2:Resposta>\n", ""},
      {"&lt;Resposta&gt;&lt;Mensagem&gt;a &amp;amp; b&lt;/Mensagem&gt;&lt;/Resposta&gt;", ""},
      {"<![CDATA[<Resposta><Mensagem>a & b</Mensagem></Resposta>]]>", ""},
      // A message holding a CDATA section, its wrapper split where that section ends.
      {"<![CDATA[<Resposta><D><![CDATA[a & b]]]]><![CDATA[></D></Resposta>]]>", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(fb::platform::whyNotServiceMessage(c.conteudo), c.motivo) << c.conteudo.substr(0, 80);
  }
  // The strict check of the national services' results takes the same refusals first.
  EXPECT_EQ(fb::platform::whyNotXmlResult(fundo), "o retorno tem elementos aninhados em mais de 64 níveis");
  EXPECT_EQ(fb::platform::whyNotXmlResult("<![CDATA[<Resposta><D><![CDATA[a]]]]><![CDATA[></D></Resposta>]]>"), "");
}

// Two protocols of one key, however they are written, make a reply no answer of the service, and
// so does a protocol without its key; protocols of different keys, or one of a key, do not. The
// reason names the key and the count, or the keyless protocol's place. A text cut inside a
// protocol is left to its reader.
TEST(ServiceMessage, RepliesWithTwoProtocolsOfOneKeyAreRefused) {
  const std::string k1 = "35240511222333000181550010000001011000012345", k2 = "35240511222333000181550010000001021000012346";
  auto prot = [](const std::string& chave, const char* cStat, const std::string& prefixo = "") {
    return "<" + prefixo + "protNFe><" + prefixo + "infProt><" + prefixo + "chNFe>" + chave + "</" + prefixo + "chNFe><" +
           prefixo + "cStat>" + cStat + "</" + prefixo + "cStat></" + prefixo + "infProt></" + prefixo + "protNFe>";
  };
  auto ret = [](const std::string& miolo) {
    return "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" xmlns:n=\"http://www.portalfiscal.inf.br/nfe\">"
           "<cStat>104</cStat>" + miolo + "</retConsReciNFe>";
  };
  const std::string repetida = "2 protocolos protNFe para a chave " + k1;
  const std::string semChave = "<protNFe><infProt><cStat>100</cStat><nProt>999999999999999</nProt></infProt></protNFe>";
  auto declarada = [&](const std::string& codificacao, const std::string& miolo) {
    return "<?xml version=\"1.0\" encoding=\"" + codificacao + "\"?>" + ret(miolo);
  };
  const std::string latin1 = "<xMotivo>Lote processado, situa\xE7\xE3o</xMotivo>";
  const std::string cp1252 = "<xMotivo>\x93Lote processado\x94 \x80</xMotivo>";
  const std::string comEntidade = "<?xml version=\"1.0\"?><!DOCTYPE retConsReciNFe [<!ENTITY m \"Lote processado\">]>";
  struct Caso {
    const char* nome;
    std::string resposta;
    std::string motivo;  // a part of the reason; empty: the reply is taken
  };
  const std::vector<Caso> casos = {
      {"uma", ret(prot(k1, "100")), ""},
      {"duas chaves", ret(prot(k2, "302") + prot(k1, "100")), ""},
      {"forjada antes", ret(prot(k1, "302") + prot(k1, "100")), repetida},
      {"com prefixo", ret(prot(k1, "302", "n:") + prot(k1, "100")), repetida},
      {"chave com brancos", ret("<protNFe><infProt><chNFe>\n " + k1 + " </chNFe></infProt></protNFe>" + prot(k1, "100")), repetida},
      {"dentro de outra", ret("<protNFe>" + prot(k1, "302") + "<infProt><chNFe>" + k1 + "</chNFe></infProt></protNFe>"), repetida},
      {"em CDATA", ret("<protNFe><infProt><chNFe><![CDATA[" + k1 + "]]></chNFe></infProt></protNFe>" + prot(k1, "100")), repetida},
      {"sem chave antes", ret(semChave + prot(k1, "539")), "um protocolo protNFe sem a chave chNFe (o 1º de 2)"},
      {"sem chave depois", ret(prot(k1, "539") + prot(k2, "100") + semChave), "sem a chave chNFe (o 3º de 3)"},
      {"só ela, sem chave", ret(semChave), "sem a chave chNFe (o 1º de 1)"},
      {"chave vazia", ret("<protNFe><infProt><chNFe> </chNFe><cStat>100</cStat></infProt></protNFe>" + prot(k1, "539")),
       "sem a chave chNFe (o 1º de 2)"},
      {"cortada no protocolo", ret(prot(k1, "100")).substr(0, ret(prot(k1, "100")).find("<chNFe>")), ""},
      // Read in the encoding it declares, as its parse reads it: a byte that is no UTF-8 before the
      // protocols hides none of them.
      {"ISO-8859-1, forjada antes", declarada("ISO-8859-1", latin1 + prot(k1, "302") + prot(k1, "100")), repetida},
      {"ISO-8859-1, sem chave antes", declarada("iso-8859-1", latin1 + semChave + prot(k1, "539")), "(o 1º de 2)"},
      {"ISO-8859-1, uma", declarada("ISO-8859-1", latin1 + prot(k1, "100")), ""},
      {"windows-1252, forjada antes", declarada("windows-1252", cp1252 + prot(k1, "302") + prot(k1, "100")), repetida},
      // A reply whose stream stops where its parse goes on is not read through: none is taken.
      {"entidade antes", comEntidade + ret("<xMotivo>&m;</xMotivo>" + prot(k1, "302") + prot(k1, "100")), "parou"},
      {"entidade, uma", comEntidade + ret("<xMotivo>&m;</xMotivo>" + prot(k1, "100")), "parou antes do fim"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string motivo = fb::platform::whyRepeatedProtocols(c.resposta, "protNFe", "chNFe");
    EXPECT_EQ(motivo.empty(), c.motivo.empty()) << motivo;
    EXPECT_NE(motivo.find(c.motivo), std::string::npos) << motivo;
  }
}

}  // namespace soapmensagemteste
