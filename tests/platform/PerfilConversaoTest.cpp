// The conversion-profile reader and the digest-list reader: what they accept and where they say
// a text is wrong.
#include <gtest/gtest.h>

#include <string>

#include "platform/nfse/PerfilConversao.h"
#include "platform/server/DownloadReplace.h"
#include "platform/server/KarstError.h"

using namespace fb::platform;

// The text opens with a UTF-8 byte order mark, uses both comment signs and ends its lines in CRLF,
// none of which may reach a value.
TEST(PerfilConversao, AWellFormedProfileIsReadWithItsSectionsKeysAndBase) {
  const TPerfilConversao p = LerPerfilConversaoTexto(
      "\xEF\xBB\xBF; comentário\r\n# outro\r\n[Perfil]\r\nBase = ABRASF\r\nDescricao=Cidade de teste\r\n\r\n"
      "[Envio]\r\nProtocolo=//*[local-name()='Protocolo']\r\nVazio=\r\n",
      "CIDADE/conversao.ini");
  ASSERT_EQ(p.Secoes.size(), 2u);
  EXPECT_EQ(p.Base(), "ABRASF");
  const TSecaoPerfil* envio = p.Secao("envio");
  // Sections are looked up without regard to case; the assertion ends the test before a null
  // pointer is used.
  ASSERT_NE(envio, nullptr);
  // The value holds an "=" of its own, so only the first one on the line parts key from value.
  EXPECT_EQ(envio->Valor("PROTOCOLO")->Valor, "//*[local-name()='Protocolo']");
  EXPECT_EQ(envio->Valor("Protocolo")->Linha, 8);
  EXPECT_EQ(envio->Valor("Vazio")->Valor, "");
  EXPECT_EQ(LerPerfilConversaoTexto("", "x").Base(), "");
}

TEST(PerfilConversao, AMalformedProfileIsRefusedNamingFileAndLine) {
  struct Caso {
    std::string texto;
    int linha;
    std::string motivo;
  } casos[] = {
      {"Chave=1\n", 1, "fora de uma seção"},
      {"[A]\nsem igual\n", 2, "sem \"=\""},
      {"[A\n", 1, "sem \"]\""},
      {"[A]\n[B]\n[a]\n", 3, "seção repetida"},
      {"[A]\nX=1\nx=2\n", 3, "chave repetida"},
      {"[A]\n=1\n", 2, "chave inválida"},
      {"[A B]\n", 1, "nome de seção inválido"},
      {"[A]\nX=\xC3\n", 2, "UTF-8"},
      {"[A]\nX=a\x01" "b\n", 2, "controle"},
      {"[Perfil]\nBase=../fora\n", 2, "nome de uma pasta"},
      {"[Perfil]\nExecutar=sh\n", 2, "chave desconhecida"},
  };
  for (const auto& c : casos) {
    try {
      LerPerfilConversaoTexto(c.texto, "Scripts/X/conversao.ini");
      ADD_FAILURE() << "aceito: " << c.texto;
    } catch (const EPerfilConversao& e) {
      EXPECT_EQ(e.Linha(), c.linha) << c.texto;
      const std::string m = e.what();
      // rfind from position 0 matches only at the start, so the message must begin with this text.
      EXPECT_EQ(m.rfind("Perfil de conversão inválido Scripts/X/conversao.ini, linha " + std::to_string(c.linha) + ": ", 0),
                0u)
          << m;
      EXPECT_NE(m.find(c.motivo), std::string::npos) << m;
    }
  }
}

TEST(ListaResumos, SumsAsSha256sumWritesThemAreReadAndAnythingElseRefused) {
  // The capital F in the second sum shows that sums come back in lower case.
  const std::string a(64, 'a'), b = std::string(63, '0') + "F";
  // Two spaces or a space and an asterisk may precede the name; a leading "./" is dropped and the
  // blank last line ignored.
  const auto r = LerListaResumos(a + "  Roteiro.zip\n" + b + " *./Templates/ABRASF.zip\r\n\n");
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at("Roteiro.zip"), a);
  EXPECT_EQ(r.at("Templates/ABRASF.zip"), std::string(63, '0') + "f");
  // In turn: one space only, a digit that is not hexadecimal, 63 digits, no name, and a name
  // listed twice.
  for (const std::string& ruim : {a + " Roteiro.zip", std::string(64, 'g') + "  x.zip", a.substr(1) + "   x.zip",
                                  a + "  ", a + "  x.zip\n" + a + "  x.zip"}) {
    try {
      LerListaResumos(ruim);
      ADD_FAILURE() << "aceita: " << ruim;
    } catch (const EKarstError& e) {
      EXPECT_NE(std::string(e.what()).find("Lista de resumos inválida, linha "), std::string::npos) << e.what();
    }
  }
}
