// The ABRASF 1.x register XML for printing: the records of a query reply each paired with the RPS
// its lot carried (through the pointer files the lot send writes, or a request log given), the
// RPS road, the provider's points of change, and RPS keys that must never select another RPS nor
// name a file outside the pointer folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeRegistroTeste.h"
#include "tests/sim/NFSeRequests.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

namespace {

using namespace nfseregistro;

class NFSeRegisterXml : public TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    c.SetDiretorioXmlImpressao((dir / "Ponteiros").string());
  }

  // A request log written as the lot send writes it, and its pointer files written by the send's
  // own writer (the keys the send reads from the lot).
  fs::path enviarLote(const std::string& nome, const std::vector<std::string>& rpsList, bool ponteiros = true) {
    const fs::path log = dir / "Log" / nome;
    nfsetest::gravar(log, logDoLote(rpsList));
    if (!ponteiros) return log;
    TqbkEnviarLoteRPSAbrasf envio;
    std::vector<std::string> chaves;
    envio.ObterChavesRps(fb::readFile(log), chaves);
    envio.GerarArquivosPonteiro(log.string(), chaves);
    return log;
  }
  // A pointer file written directly for a key (as a writer of another layout does).
  void ponteiro(const Chave& k, const fs::path& log) {
    nfsetest::gravar(ArquivoPonteiroDoRps(c.GetDiretorioXmlImpressao(), k.documento, k.numero, k.serie, k.tipo),
                     log.string() + "\r\n");
  }

  nfsetest::Componente c;
  TqbkGerarRegisterXmlNFSeAbrasf cmd;
};

}  // namespace

TEST_F(NFSeRegisterXml, EachNfseOfAReplyGetsItsRpsFromItsLotsLogInReplyOrder) {
  const Chave a{kCnpj, "1"}, b{kCnpj, "2"}, outro{kCnpj, "3"};
  enviarLote("lote1.xml", {rps(a, "PRIMEIRO"), rps(outro)});
  enviarLote("lote2.xml", {rps(b, "SEGUNDO")});

  const std::string r = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(b, "102"), comp(a, "101")}), "");

  EXPECT_TRUE(fb::istartsWith(r, "<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse/CompNfse/Nfse/InfNfse/Numero"), (Textos{"102", "101"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps/InfRps/Servico/Discriminacao"), (Textos{"SEGUNDO", "PRIMEIRO"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/*").size(), 4u) << "Rps, Nfse in each record";
  EXPECT_EQ(textos(r, "/Impressao/Registro[1]/*[1]/InfRps/IdentificacaoRps/Numero"), (Textos{"2"}));
  EXPECT_EQ(r.find("xmlns"), std::string::npos) << "namespaces dropped: " << r;
}

TEST_F(NFSeRegisterXml, BareInfNfseIsReadLikeAWrappedReply) {
  const Chave a{kCnpj, "1"}, b{kCnpj, "2"};
  enviarLote("lote.xml", {rps(a), rps(b)});
  auto semComp = [](std::string x, bool id) {
    x = fb::replaceAll(fb::replaceAll(x, "<CompNfse><Nfse>", ""), "</Nfse></CompNfse>", "");
    return id ? x : fb::replaceAll(fb::replaceAll(x, " Id=\"nfse101\"", ""), " Id=\"nfse102\"", "");
  };
  const std::string envolta = resposta({comp(a, "101"), comp(b, "102")});
  const std::string esperado = cmd.GerarRegisterXmlNFSe(&c, envolta, "");
  for (const bool id : {true, false}) {
    const std::string r = cmd.GerarRegisterXmlNFSe(&c, semComp(envolta, id), "");
    EXPECT_EQ(textos(r, "//Rps/InfRps/IdentificacaoRps/Numero"), (Textos{"1", "2"})) << r;
    EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse/CompNfse/Nfse/InfNfse/Numero"), (Textos{"101", "102"})) << r;
    if (id) {
      EXPECT_EQ(r, esperado);
    }
  }
}

TEST_F(NFSeRegisterXml, TheRpsOfAKeyIsFoundOnlyWhereItsKeyLeads) {
  struct Caso {
    std::string nome;
    Chave naNfse;          // the key the NFS-e carries
    Chave noLote;          // the RPS in the lot's log
    bool ponteiroDireto;   // pointer written for the NFS-e's key directly (else by the lot send)
    bool achado;
  };
  const std::vector<Caso> casos = {
      {"CNPJ held with 13 digits everywhere", {"1234567000199", "5"}, {"1234567000199", "5"}, false, true},
      {"CNPJ with 13 digits in the NFS-e, padded in the RPS", {"1234567000199", "6"}, {"01234567000199", "6"}, false, true},
      {"a CPF prestador", {"12345678909", "7"}, {"12345678909", "7"}, true, true},
      {"another series in the lot", {kCnpj, "8", "B"}, {kCnpj, "8", "A"}, true, false},
      {"another type in the lot", {kCnpj, "9", "A", "2"}, {kCnpj, "9", "A", "1"}, true, false},
  };
  for (const auto& k : casos) {
    const fs::path log = enviarLote("lote_" + k.naNfse.numero + ".xml", {rps(k.noLote, "DO LOTE")}, !k.ponteiroDireto);
    if (k.ponteiroDireto) ponteiro(k.naNfse, log);
    const std::string r = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(k.naNfse, "1")}), "");
    EXPECT_EQ(textos(r, "//Rps/InfRps/Servico/Discriminacao"), k.achado ? Textos{"DO LOTE"} : Textos{}) << k.nome << ": " << r;
    EXPECT_EQ(textos(r, "/Impressao/Registro/Rps").size(), 1u) << k.nome << ": the Rps part is always there";
  }
}

TEST_F(NFSeRegisterXml, ValuesThatCouldBreakASelectionOrAPathSelectNothingElse) {
  // The log holds the RPS of the odd keys and an ordinary one; the pointer folder's parent holds
  // a pointer that a path built from the key "<cnpj>_1/../../x_A_1" would reach.
  const Chave aspas{kCnpj, "1\"]|//*[\""}, barra{kCnpj, "1/../../x"}, pontos{kCnpj, "..", "A"}, comum{kCnpj, "1"};
  const std::string log = logDoLote({rps(comum, "COMUM"), rps(aspas, "ASPAS"), rps(barra, "BARRA"), rps(pontos, "PONTOS")});
  nfsetest::gravar(dir / "Log/lote.xml", log);
  fs::create_directories(dir / "Ponteiros" / (kCnpj + "_1"));
  nfsetest::gravar(dir / "x_A_1.txt", (dir / "Log/lote.xml").string());

  for (const Chave& k : {aspas, barra, pontos}) {
    // Through the pointer files: the key names no file, so none is opened and the Rps is empty.
    const std::string semLog = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(k, "1")}), "");
    EXPECT_EQ(textos(semLog, "//Rps/*").size(), 0u) << k.numero << ": " << semLog;
    // In the log given: exactly the RPS of that key.
    const std::string r = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(k, "1")}), log);
    EXPECT_EQ(textos(r, "//Rps/InfRps/IdentificacaoRps/Numero"), (Textos{k.numero})) << r;
  }
  EXPECT_TRUE(ArquivoPonteiroDoRps(c.GetDiretorioXmlImpressao(), kCnpj, "1/../../x", "A", "1").empty());
  EXPECT_TRUE(ArquivoPonteiroDoRps(c.GetDiretorioXmlImpressao(), kCnpj, "1", "..", "1").empty());
}

TEST_F(NFSeRegisterXml, AMissingKeyValueOrAGivenLogReadsNoPointerFile) {
  // A pointer to a log that does not parse: reading it would fail the register.
  nfsetest::gravar(dir / "Log/quebrado.xml", "<nao fecha");
  const Chave semSerie{kCnpj, "1", ""}, completa{kCnpj, "2"};
  ponteiro(semSerie, dir / "Log/quebrado.xml");
  ponteiro(completa, dir / "Log/quebrado.xml");

  const std::string r = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(semSerie, "1")}), "");
  EXPECT_EQ(textos(r, "//Rps/*").size(), 0u) << r;

  const std::string dado = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(completa, "2")}), logDoLote({rps(completa, "DADO")}));
  EXPECT_EQ(textos(dado, "//Rps/InfRps/Servico/Discriminacao"), (Textos{"DADO"}));

  // Through the pointer the broken log is read, and its failure is the print's.
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeImpressaoException>(
                [&] { cmd.GerarRegisterXmlNFSe(&c, resposta({comp(completa, "2")}), ""); }).find("could not load xml"),
            std::string::npos);
}

TEST_F(NFSeRegisterXml, NoPointerOrAVanishedLogLeavesTheRpsEmpty) {
  const Chave a{kCnpj, "1"}, b{kCnpj, "2"};
  const fs::path log = enviarLote("lote.xml", {rps(b)});
  ponteiro(a, dir / "Log/apagado.xml");
  const std::string r = cmd.GerarRegisterXmlNFSe(&c, resposta({comp(a, "1"), comp(Chave{kCnpj, "3"}, "3"), comp(b, "2")}), "");
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps[InfRps]/../Nfse/CompNfse/Nfse/InfNfse/Numero"), (Textos{"2"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse").size(), 3u);
}

TEST_F(NFSeRegisterXml, ALogNamedByManyPointersIsReadOnce) {
  struct Contando : TqbkGerarRegisterXmlNFSeAbrasf {
    fs::path log;
    std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& a, const std::string& b,
                                       const std::string& c, const std::string& d) override {
      std::error_code ec;
      fs::remove(log, ec);  // later records can only find it again in what was read
      return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, a, b, c, d);
    }
  } contando;
  const Chave a{kCnpj, "1"}, b{kCnpj, "2"};
  contando.log = enviarLote("lote.xml", {rps(a), rps(b)});
  const std::string r = contando.GerarRegisterXmlNFSe(&c, resposta({comp(a, "1"), comp(b, "2")}), "");
  EXPECT_EQ(textos(r, "//Rps/InfRps/IdentificacaoRps/Numero"), (Textos{"1", "2"})) << r;
}

TEST_F(NFSeRegisterXml, TheRpsRoadHoldsTheRpsElementsThemselves) {
  struct Tratando : TqbkGerarRegisterXmlNFSeAbrasf {
    std::string TratarXmlRegistro(const std::string& aXml) override {
      return fb::replaceAll(aXml, "<Registro>", "<Registro><Tratado/>");
    }
  } tratando;
  const std::string lote = nr::lote1(kCnpj, "1", rps(Chave{kCnpj, "1"}) + rps(Chave{kCnpj, "2"}), 2);
  const std::string r = tratando.GerarRegisterXmlRps(&c, lote);
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps/InfRps/IdentificacaoRps/Numero"), (Textos{"1", "2"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/*").size(), 2u) << "no extra wrapper, nothing added: " << r;

  enviarLote("lote.xml", {rps(Chave{kCnpj, "1"})});
  const std::string nfse = tratando.GerarRegisterXmlNFSe(&c, resposta({comp(Chave{kCnpj, "1"}, "1")}), "");
  EXPECT_EQ(textos(nfse, "/Impressao/Registro/Tratado").size(), 1u) << "the NFS-e road treats its register: " << nfse;
}

TEST_F(NFSeRegisterXml, WhatCannotBeFoundIsAPrintError) {
  struct SemIndice : TqbkGerarRegisterXmlNFSeAbrasf {
    std::string ComandoNodeNfsePorIndice() override { return "//*[local-name()=\"Outra\"][%d]"; }
  } semIndice;
  const std::string umaNfse = resposta({comp(Chave{}, "1")});
  struct Caso {
    std::string nome, esperado;
    std::function<void()> f;
  };
  const std::vector<Caso> casos = {
      {"no NFS-e", "Não foi possível encontrar NFSe na consulta",
       [&] { cmd.GerarRegisterXmlNFSe(&c, resposta({}), ""); }},
      {"no RPS", "Não foi possível encontrar RPS na lista", [&] { cmd.GerarRegisterXmlRps(&c, resposta({})); }},
      {"the indexed NFS-e out of reach", "Não foi possível encontrar a NFSe nº 1 na consulta",
       [&] { semIndice.GerarRegisterXmlNFSe(&c, umaNfse, ""); }},
  };
  for (const auto& k : casos) EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>(k.f), k.esperado) << k.nome;
}
