// The "Prodata" collection (tests/nfse/provedores/Prodata/): the ABRASF 2.x list with the DSF
// provider's line-break marker, which a city's own marker overrides.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkProdataCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseprodata {

using namespace fb::nfse;

class NFSeProdataSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Prodata"}, "TESTEPRODATA");
    c.CarregarConfiguracoesCidade();
  }
};

TEST_F(NFSeProdataSim, TakesTheDsfMarkerUnlessTheCityNamesItsOwn) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Prodata")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
  c.SetCidade("TESTEPRODATAMARCA");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#BR#");
  EXPECT_TRUE(requisicoes().empty());
}

}  // namespace nfseprodata
