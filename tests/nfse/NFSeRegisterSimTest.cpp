// The print register and the print XML of a query reply against the stand-in's ABRASF 1.00
// services over HTTPS with the test CA's client certificate: a lot of two RPS sent through
// "EnviarLoteRPS" (which writes the pointer files into the configured folder) and answered by
// "ConsultarLoteRPS"; with logs off no pointer is written and the RPS cannot be found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAbrasfSimTeste.h"
#include "tests/nfse/NFSeRegistroTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseregistro::Textos;
using nfseregistro::textos;

// What changes from one run to the next (the stand-in's issue time, the verification code made
// from it, and the signatures) masked, so that a result can be compared with its golden file.
std::string estavel(std::string x) {
  static const std::vector<std::pair<std::regex, std::string>> regras = {
      {std::regex("<DataEmissao>[^<]*T[^<]*</DataEmissao>"), "<DataEmissao>*</DataEmissao>"},
      {std::regex("<CodigoVerificacao>[^<]*</CodigoVerificacao>"), "<CodigoVerificacao>*</CodigoVerificacao>"},
      {std::regex("<(DigestValue|SignatureValue|X509Certificate)>[^<]*</"), "<$1>*</"},
  };
  for (const auto& [re, por] : regras) x = std::regex_replace(x, re, por);
  return x;
}

// A golden file's text; FISCO_GRAVAR_GOLDEN=1 writes the result as the new golden file.
std::string golden(const std::string& nome, const std::string& resultado) {
  const fs::path arquivo = fs::path(FISCO_SOURCE_DIR) / "tests/nfse/data/registro" / nome;
  if (std::getenv("FISCO_GRAVAR_GOLDEN")) fb::writeFileAtomic(arquivo, resultado);
  return fb::readFile(arquivo);
}

class NFSeRegisterSim : public nfseabrasfsim::NFSeAbrasfSoapSim {
 protected:
  // The lot of RPS 61 and 62 sent, and the reply of its query by protocol.
  std::string enviarEConsultar() {
    const std::string protocolo = tag(enviar(lote("6", {61, 62})), "Protocolo");
    EXPECT_FALSE(protocolo.empty());
    return executar("ConsultarLoteRPS", {{"Protocolo", protocolo}});
  }
  // As printing hands the reply over: its escaped content.
  std::string registro(const std::string& consulta) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", fb::engine::ExtrairCData(consulta)}, {"RpsLogEnvio", ""}});
  }
};

}  // namespace

TEST_F(NFSeRegisterSim, EachRpsOfTheLotIsFoundThroughItsPointerInTheConfiguredFolder) {
  const std::string consulta = enviarEConsultar();
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{chave(61), chave(62)})) << "in the configured folder";

  const std::string r = registro(consulta);
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps/InfRps/IdentificacaoRps/Numero"), (Textos{"61", "62"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse/CompNfse/Nfse/InfNfse/IdentificacaoRps/Numero"), (Textos{"61", "62"}));
  EXPECT_EQ(estavel(r), golden("registro.xml", estavel(r)));

  TqbkMappingDatasets datasets;
  const std::string impressao = datasets.BuildNFSeXmlFromQuery(consulta);
  EXPECT_EQ(textos(impressao, "/Impressao/Registro/Rps/InfRps/IdentificacaoRps/Numero"), (Textos{"61", "62"}))
      << impressao;
  EXPECT_EQ(estavel(impressao), golden("impressao.xml", estavel(impressao)));
}

TEST_F(NFSeRegisterSim, WithLogsOffNoPointerIsWrittenAndNoRpsIsFound) {
  c.SetSalvarLogsEmDisco(false);
  const std::string consulta = enviarEConsultar();
  EXPECT_TRUE(ponteiros().empty());

  const std::string r = registro(consulta);
  EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse").size(), 2u) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps/*").size(), 0u) << "empty Rps parts: " << r;

  TqbkMappingDatasets datasets;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeMappingDatasetsException>([&] { datasets.BuildNFSeXmlFromQuery(consulta); }),
            "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"" + chave(61).substr(0, chave(61).size() - 4) +
                "\"");
}
