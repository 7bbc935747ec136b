// The runs the providers that carry an ABRASF 1.00 message in a per-command wrapper (its
// Nfsedadosmsg element) must pass alike against the stand-in: the robot's lot, a city that escapes
// the message, from the send to the print register, and a certificate read from its file whose
// password reaches no log, pointer file or message.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

namespace nfseenv {

class MensagemEnvSim : public nfseprovedor::ProvedorSim {
 protected:
  // The reference attribute of the provider's messages.
  std::string atributoId = "Id";

  // The robot's road: the TX2's "ENVIAR" message signed by "AssinarXML" without a lot number.
  std::string loteDoRobo() {
    const std::string gerado = proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), "");
    return executar("AssinarXML", {{"XML", gerado}, {"NumeroLote", ""}});
  }

  // The RPS numbers of the print register's records for the reply `notas`, in order ("" for a
  // record without its RPS).
  std::vector<std::string> rpsDoRegistro(const std::string& notas, const std::string& rpsLogEnvio) {
    c.GetConfiguracoesImpressao().SetModoImpressao(fb::nfse::printNFSe);
    const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", rpsLogEnvio}});
    fb::engine::TqbkXPath doc;
    doc.LoadXML(registro);
    std::vector<std::string> r;
    if (!doc.SelectNodes("//*[local-name()=\"Registro\"]")) return r;
    for (std::size_t i = 1; i <= doc.GetNodeList().size(); ++i) {
      std::string numero;
      fb::engine::LerValorXPath(registro,
                                fb::formatMessage("(//*[local-name()=\"Registro\"])[%d]/*[local-name()=\"Rps\"]//"
                                                  "*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]",
                                                  static_cast<int>(i)),
                                numero);
      r.push_back(numero);
    }
    return r;
  }

  // A city with EscapeXml set, which asks the lot's situation first: the signed lot travels
  // escaped as the text of Nfsedadosmsg and the stand-in accepts it; the request log's name
  // carries the lot number and the pointer files `ponteiros` are written; the situation and the
  // lot are queried, escaped too; the register finds the RPS 1 and 2 of the reply `notas` through
  // the pointer files, in the escaped log.
  void escapadoDoEnvioAoRegistro(const std::string& cidade, const std::set<std::string>& ponteiros,
                                 const std::string& notas) {
    c.SetCidade(cidade);
    const std::string assinado = loteDoRobo();
    std::string lote;
    fb::engine::LerValorXPath(assinado, "//*[local-name()=\"NumeroLote\"]", lote);
    const std::string protocolo = proxy.Enviar(assinado, "");
    ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
    const authsim::NfseRequisicao envio = requisicoes().back();
    EXPECT_EQ(envio.raiz, "EnviarLoteRpsEnvio");
    EXPECT_NE(envio.corpo.find("<Nfsedadosmsg>&lt;EnviarLoteRpsEnvio "), std::string::npos) << envio.corpo;
    EXPECT_EQ(nfsebase::Normalizar(nfseprovedor::ConteudoDoElemento(envio.corpo, "Nfsedadosmsg")),
              nfsebase::Normalizar(assinado));
    EXPECT_NE(c.GetUltimoLogEnvio().find("_" + lote + "_enviar_lote_rps_envio"), std::string::npos)
        << c.GetUltimoLogEnvio();
    EXPECT_EQ(arquivosPonteiro(), ponteiros);

    const std::size_t antes = requisicoes().size();
    const std::string consulta = proxy.ConsultarLote(protocolo, "");
    const auto rs = requisicoes();
    ASSERT_EQ(rs.size(), antes + 2) << consulta;
    const char* const raizes[] = {"ConsultarSituacaoLoteRpsEnvio", "ConsultarLoteRpsEnvio"};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(rs[antes + i].raiz, raizes[i]);
      EXPECT_NE(rs[antes + i].corpo.find(std::string("<Nfsedadosmsg>&lt;") + raizes[i]), std::string::npos)
          << rs[antes + i].corpo;
    }
    EXPECT_NE(consulta.find("ConsultarLoteRpsResposta"), std::string::npos) << consulta;

    EXPECT_EQ(rpsDoRegistro(notas, ""), (std::vector<std::string>{"1", "2"}));
  }

  // The certificate read from its file with its password: the lot signed and sent, its query, a
  // cancellation signed by the signing server, each accepted by the stand-in; the password is in
  // no log, pointer file or message.
  void certificadoEmArquivoSemSegredos() {
    c.SetCaminhoCertificado(testpki::sharedPki().empresaP12().string());
    c.SetSenhaCertificado(testpki::kSenhaEmpresa);
    c.GetCertStrings().SetText("");
    const std::string protocolo = proxy.Enviar(loteDoRobo(), "");
    ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
    proxy.ConsultarLote(protocolo, "");
    proxy.CancelarNota("1", "");
    const authsim::NfseRequisicao cancelamento = requisicoes().back();
    EXPECT_EQ(cancelamento.raiz, "CancelarNfseEnvio");
    // Past the stand-in's schema, signature and holder checks: the cancellation is confirmed.
    EXPECT_NE(cancelamento.resposta.find("Confirmacao"), std::string::npos) << cancelamento.resposta;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml",
                                           nfseprovedor::ConteudoDoElemento(cancelamento.corpo, "Nfsedadosmsg"),
                                           {"InfPedidoCancelamento"}, nullptr, atributoId),
              "");
    SemSegredos({testpki::kSenhaEmpresa}, {});
  }
};

}  // namespace nfseenv
