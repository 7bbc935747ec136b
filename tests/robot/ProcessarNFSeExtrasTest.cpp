// Cities whose provider reads what it needs from the Extras, through the robot's roads, which
// always pass an empty Extras text: a city of a provider that needs none issues its note; a city of
// a provider that needs a credential or an option ends the note (or the cancellation) at the call
// that asks for it, with the provider's message, the items it lacked and that the robot does not
// pass them. The stand-in serves the provider kit's cities (tests/nfse/provedores/).
#include "AmbienteNFSe.h"

#include "common/Paths.h"
#include "robot/processor/nfse/EventosNFSe.h"
#include "tests/nfse/NFSePastasTeste.h"
#include "tools/authority-sim/PublishedSchemas.h"

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

const char* const kFisco203 = "nfse-provedores/Fisco/2.03/nfse.xsd";

const QString kNaoPassa = ": o robô não passa parâmetros extras (Extras) ao provedor da cidade";

class ProcessarNFSeExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFSe>();
    // The verbs on an issued note (the cancellation) beside the issue.
    impressao = robo::InstalarImpressaoNFSe(*amb->a, amb->nfse, *amb->fluxo->email);
    // The stand-in again on its folder (its CA and certificates), with the kit's provider cities;
    // the robot's city and servers files name those cities only.
    const std::vector<std::string> provedores = {"GINFES", "Fisco", "AUAD"};
    const fs::path pasta = amb->a.home() / "sim";
    amb->sim->stop();
    authsim::SimOptions o;
    o.dir = pasta;
    o.schemasDir = FISCO_SCHEMAS_DIR;
    o.nfseDataDir = nfsebase::DadosSimulador(amb->a.home() / "sim-nfse", provedores);
    amb->sim = std::make_unique<authsim::AuthoritySim>(o);
    amb->sim->start();
    const nfsebase::Cidades cidades = nfsebase::LerCidades(provedores);
    const std::string servidores = nfsebase::Servidores(cidades, amb->sim->serversDir() / "nfseServidoresHom.ini");
    fb::writeFileAtomic(amb->a.home() / "NFS" / "nfseServidoresHom.ini", servidores);
    fb::writeFileAtomic(amb->a.home() / "NFS" / "nfseServidoresProd.ini", servidores);
    fb::writeFileAtomic(amb->a.home() / "NFS" / "nfseLocais.ini", cidades.locais);
  }
  void TearDown() override {
    impressao.reset();
    amb.reset();
  }

  std::string diag(const std::vector<AmbienteNFSe::Log>& v) {
    std::string t = amb->a.tela().right(4000).toStdString() + "\n";
    for (const auto& l : v) t += (l.status + " | " + l.mensagem.left(500)).toStdString() + "\n";
    return t + fb::readFile(amb->a.home() / "sim" / "log" / "requisicoes.log");
  }

  std::unique_ptr<AmbienteNFSe> amb;
  std::shared_ptr<robo::TImpressaoNFSe> impressao;
};

}  // namespace

// A city of each kind on the issue roads, and a cancellation: what the row ends with and what its
// log says; where the provider published its schema, the lot the robot generated and signed passes it.
TEST_F(ProcessarNFSeExtras, EachKindOfProviderThroughTheRobotsRoads) {
  struct Caso {
    const char* tipo;
    QString verbo, cidade, ibge, tipoEnvio;
    QString status;  // the row's final STATUS
    QString erro;    // the error of its log, empty when none is written
    // Fisco's city: the robot's signed lot is the 2.03 lot (an ABRASF 2.x lot with its header);
    // where the road's data fills every field the published schema requires, it passes that schema.
    bool lote203 = false;
    bool esquemaPublicado = false;
  };
  const QString credenciais = "ERRO: Ao enviar xml >É necessário informar o parâmetro extra Login=XXXXXX;Senha=XXXXXXX - "
                              "parâmetros extras \"Login\" e \"Senha\" não informados" +
                              kNaoPassa;
  const Caso casos[] = {
      {"sem Extras, TX2", "PROCESSAR_NFSE", "TESTEGINFES", "9999941", "A", "4", ""},
      {"credencial, TX2", "PROCESSAR_NFSE", "TESTEFISCO", "9991213", "S", "3", credenciais, true, true},
      // The demo ERP's layout tables have no Competencia and a date-time DataEmissao.
      {"credencial, eDOC", "PROCESSAR_NFS", "TESTEFISCO", "9991213", "SINCRONO", "3", credenciais, true, false},
      {"opção, TX2", "PROCESSAR_NFSE", "TESTEAUAD", "9999127", "A", "3",
       "ERRO: Ao enviar xml >Certificado vazio. - parâmetro extra \"Certificado\" não informado" + kNaoPassa},
  };
  const fs::path reparados = fs::path(FISCO_SOURCE_DIR) / "tools" / "authority-sim" / "nfse" / "publicados";
  const authsim::PublishedSchemas publicados(FISCO_SCHEMAS_DIR, reparados);
  int rps = 900;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.tipo);
    const bool edoc = k.verbo == "PROCESSAR_NFS";
    const qlonglong reg = edoc ? amb->inserirEdoc(++rps, k.cidade, k.tipoEnvio)
                               : amb->inserirNFSe(++rps, k.cidade, k.tipoEnvio, {{"TS_CodigoCidadePrestacao", k.ibge}});
    if (edoc)
      amb->a->Servidor.executar("UPDATE NFS_GINFES_SERVICOS SET XML_CodigoCidadePrestacao = ? WHERE REGISTRO_EDOC = ?",
                                {k.ibge, reg});
    amb->processar(k.verbo, reg);
    const auto logs = edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    EXPECT_EQ(db::textoNumero((edoc ? amb->edoc(reg) : amb->nfs(reg)).value("STATUS")), k.status) << diag(logs);
    QStringList erros;
    for (const auto& l : logs)
      if (l.status == "ERRO") erros << l.mensagem;
    if (k.erro.isEmpty()) {
      EXPECT_TRUE(erros.isEmpty()) << diag(logs);
    } else {
      ASSERT_EQ(erros.size(), 1) << diag(logs);
      EXPECT_TRUE(erros.front().endsWith(k.erro)) << erros.front().toStdString();
    }
    if (k.lote203) {
      // Generated and signed before the send stopped (each road logs the signed lot under its own
      // status).
      QString assinado;
      for (const auto& l : logs)
        if (l.status == (edoc ? "XML ASSINADO" : "ASSINAR XML")) assinado = l.conteudo;
      ASSERT_FALSE(assinado.isEmpty()) << diag(logs);
      const auto lote = fb::xml::Document::parse(assinado.toStdString());
      const fb::xml::Node loteRps = lote.root().childElement("LoteRps");
      EXPECT_EQ(lote.root().namespaceUri(), "http://www.abrasf.org.br/nfse.xsd");
      ASSERT_TRUE(loteRps) << assinado.toStdString();
      EXPECT_TRUE(loteRps.attribute("versao").has_value()) << assinado.toStdString();
      EXPECT_TRUE(loteRps.childElement("CpfCnpj")) << assinado.toStdString();
      EXPECT_NE(assinado.indexOf("<InfDeclaracaoPrestacaoServico"), -1) << assinado.toStdString();
      if (k.esquemaPublicado) {
        EXPECT_EQ(fb::join(publicados.errors(kFisco203, lote), "\n"), "") << assinado.toStdString();
      }
    }
  }

  // The cancellation of a note of a city whose provider requires the whole Extras text.
  const qlonglong reg = amb->inserirNFSe(++rps, "TESTEFISCO", "S");
  const qlonglong id = amb->a->Servidor
                           .inserir("INSERT INTO NFS_CANCELAMENTOS (REGISTRO_NFS, EMPRESA, CHAVE_NFS) VALUES (?, 1, '901')",
                                    {reg})
                           .toLongLong();
  amb->processar("CANCELAR_NFSE", id);
  const QVariantMap cancelamento = amb->linha("NFS_CANCELAMENTOS", "NFS_CANCELAMENTO", id);
  EXPECT_EQ(db::textoNumero(cancelamento.value("STATUS")), "3") << amb->a.tela().right(2000).toStdString();
  EXPECT_EQ(cancelamento.value("RETORNO").toString(),
            "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:Parâmetro \"Extras\" não possui valor - parâmetro \"Extras\" "
            "não informado" +
                kNaoPassa);
  EXPECT_EQ(amb->finais("ERRO_CANCELAR_NFSE", id), 1);
}
