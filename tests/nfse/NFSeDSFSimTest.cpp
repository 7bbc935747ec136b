// The DSF provider.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "fiscal/nfse/qbkNFSe.h"

namespace {

using namespace fb::nfse;

TEST(NFSeDSFQuebraDeLinha, IsTheCityMarkerElseAnEscapedBr) {
  TqbkNFSe c;
  c.SetConfiguracoesWebService(std::make_unique<TConfiguracoesWebService>());
  auto cmd = NovoComando<dsf::TqbkRetornaStringQuebraDeLinhaDSF>();
  cmd->Execute(&c);
  EXPECT_EQ(cmd->Response(), "&amp;lt;br /&amp;gt;");
  c.GetConfiguracoesWebService().StringQuebraDeLinha = "#BR#";
  cmd->Execute(&c);
  EXPECT_EQ(cmd->Response(), "#BR#");
}

}  // namespace
