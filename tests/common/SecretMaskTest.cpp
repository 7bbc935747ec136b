#include "common/SecretMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fb::SecretPlace;

struct Caso {
  const char* nome;
  SecretPlace lugar;
  std::string texto, esperado;
};

// Each row: the text as it went, the text as a log keeps it. Only the value at the place is
// masked; the same characters anywhere else stay.
TEST(SecretMask, MasksTheValueWhereItStandsAndNothingElse) {
  const std::vector<Caso> casos = {
      {"element whose digits recur in numbers and dates", SecretPlace::element("senha"),
       "<m><senha>45</senha><rps_num>45</rps_num><valor>45.00</valor><data>2045-01-15</data></m>",
       "<m><senha>********</senha><rps_num>45</rps_num><valor>45.00</valor><data>2045-01-15</data></m>"},
      {"one-letter secret in a SOAP envelope",
       SecretPlace::element("senha"),
       "<soap:Envelope xmlns:soap=\"x\"><soap:Body><senha>x</senha></soap:Body></soap:Envelope>",
       "<soap:Envelope xmlns:soap=\"x\"><soap:Body><senha>********</senha></soap:Body></soap:Envelope>"},
      {"any prefix, any case, attributes, several", SecretPlace::element("Senha"),
       "<a><ns:SENHA a=\"1\">p&amp;w</ns:SENHA><Senha/><Senha></Senha><SenhaNova>k</SenhaNova><Senha>q</Senha></a>",
       "<a><ns:SENHA a=\"1\">********</ns:SENHA><Senha/><Senha></Senha><SenhaNova>k</SenhaNova><Senha>********</Senha></a>"},
      {"escaped once and twice, CDATA", SecretPlace::element("senha"),
       "<d>&lt;senha&gt;a&amp;amp;b&lt;/senha&gt;</d><e>&amp;lt;senha&amp;gt;z&amp;lt;/senha&amp;gt;</e>"
       "<senha><![CDATA[c]]></senha>",
       "<d>&lt;senha&gt;********&lt;/senha&gt;</d><e>&amp;lt;senha&amp;gt;********&amp;lt;/senha&amp;gt;</e>"
       "<senha>********</senha>"},
      {"one part of a record", SecretPlace::elementPart("Nome", '|', 1),
       "<Nome>u|1|11222333000181|1|100.00</Nome>&lt;Nome&gt;u|1&lt;/Nome&gt;<Nome>u</Nome>",
       "<Nome>u|********|11222333000181|1|100.00</Nome>&lt;Nome&gt;u|********&lt;/Nome&gt;<Nome>u</Nome>"},
      {"nested element of the same name", SecretPlace::element("k"), "<k><k>1</k></k><n>1</n>",
       "<k>********</k><n>1</n>"},
      {"a tag named in a message", SecretPlace::element("senha"), "a senha vai após ele (<senha>).",
       "a senha vai após ele (<senha>)."},
      {"schema complaints", SecretPlace::element("Senha"),
       "Element '{http://x}Senha': [facet 'maxLength'] The value 'abc' has a length of '3'.\n"
       "Element 'Senha': 'abc' is not a valid value of the atomic type 'xs:int'.\n"
       "Element 'Login': 'abc' is not a valid value.",
       "Element '{http://x}Senha': [facet 'maxLength'] The value '********' has a length of '3'.\n"
       "Element 'Senha': '********' is not a valid value of the atomic type 'xs:int'.\n"
       "Element 'Login': 'abc' is not a valid value."},
      {"attribute in each quoting", SecretPlace::attribute("chave"),
       "<a chave=\"1\" id=\"1\"/><b chave='1'/>&lt;c chave=&quot;1&quot;/&gt;<d xchave=\"1\"/>",
       "<a chave=\"********\" id=\"1\"/><b chave='********'/>&lt;c chave=&quot;********&quot;/&gt;<d xchave=\"1\"/>"},
      {"form body and URL parameters", SecretPlace::field("Senha"),
       "IM=1234&Senha=1234&ClientId=1234 https://h/p?x=1&senha=a%26b#f <u>h?senha=z&amp;i=1</u> Senhas=1",
       "IM=1234&Senha=********&ClientId=1234 https://h/p?x=1&senha=********#f <u>h?senha=********&amp;i=1</u> Senhas=1"},
      {"JSON members, strings and scalars, plain and escaped in a string", SecretPlace::jsonMember("senha"),
       R"({"login":"senha","senha":"a\"b","pin":{"senha":12},"x":"{\"senha\":\"q\\\"r\",\"n\":1}"})",
       R"({"login":"senha","senha":"********","pin":{"senha":"********"},"x":"{\"senha\":\"********\",\"n\":1}"})"},
      {"header lines", SecretPlace::header("Authorization"),
       "POST / HTTP/1.1\r\nauthorization: Basic dTpz\r\nX-Authorization: 1\r\n\r\nAuthorization: in body",
       "POST / HTTP/1.1\r\nauthorization: ********\r\nX-Authorization: 1\r\n\r\nAuthorization: ********"},
      {"user information of an address", SecretPlace::urlUserInfo(),
       "proxy http://user:p%40ss@proxy:3128/ and https://host/a@b and ftp://anon@h",
       "proxy http://user:********@proxy:3128/ and https://host/a@b and ftp://anon@h"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(fb::maskSecrets(c.texto, {c.lugar}), c.esperado);
  }
}

TEST(SecretMask, PlacesAreKeptOnceAndOverlapsMaskOnce) {
  fb::SecretPlaces p;
  p.add(SecretPlace::element("a"));
  p.add(SecretPlace::element("a"));
  p.add(SecretPlace::element(" "));  // no name: no place
  p.add(SecretPlace::element("b"));
  EXPECT_EQ(p.places().size(), 2u);
  // b inside a: one mask for the whole of a.
  EXPECT_EQ(p.mask("<a>1<b>2</b>3</a><b>4</b>"), "<a>********</a><b>********</b>");
  EXPECT_EQ(p.mask("no place here"), "no place here");
}

}  // namespace
