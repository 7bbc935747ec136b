// The road a user takes through each NFS-e collection, against the stand-in: the TX2 turned into
// the city's message ("GerarXMLPorTX2_ViaProxy", or the reply converter's TX2 conversion for a
// collection that leaves that to it; the message the user's program writes for a collection that
// makes none), signed ("AssinarXML_ViaProxy"), sent ("Enviar_ViaProxy" or "EnviarSincrono_ViaProxy")
// and queried ("ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy" or "ConsultarNFSePorRPS_ViaProxy"),
// each step given exactly what the step before gave; the answers are read as the stand-in gave them.
//
// Each collection's folder (tests/nfse/bases/<name>/ or tests/nfse/provedores/<name>/) describes
// its road in "estrada.ini": a section [Estrada] (and [Estrada.<name>] for a further road of the
// same collection) with
//   Cidade           the test city of the folder's cidade.ini
//   Pastas           the other kit folders the stand-in and the home need (comma-separated)
//   Geracao          "proxy" (default: GerarXMLPorTX2_ViaProxy with Tx2) or "conversor" (the reply
//                    converter's ConverterTx2 of the robot's TX2 of one RPS, layout Versao)
//   Tx2              the TX2 of "proxy": "<folder>/<path>" of a kit folder
//   Xml              for a collection that makes no message of its own from a TX2 (its web service
//                    takes a message the user's program writes): that message, "<folder>/<path>"
//                    of a kit folder; the road starts at the signing
//   Versao           the layout of the robot's TX2 ("1.00", "2.02"...)
//   Extras           the Extras of every step
//   Ambiente         "producao" or "homologacao" (default: the component's)
//   Endereco         "<key>:<servers key>": the city's key of nfseLocais.ini that holds an address
//                    (an authentication route) gets the stand-in's address of the servers-file key
//   Mapping          the mapping file the city downloaded, a file of the home's NFS/Esquemas/
//                    (default: the collection's)
//   Assinatura       "recusada" for a city whose signing is refused with MensagemAssinatura (the
//                    generated text then goes to the send as it is)
//   Envio            "lote" (Enviar_ViaProxy), "sincrono" (EnviarSincrono_ViaProxy), or "recusado"
//                    (a city without a web service: the send is refused with Mensagem)
//   Mensagem         the refusal of a "recusado" send
//   Consulta         "lote" (ConsultarLote_ViaProxy with the send's protocol, or with Numero when
//                    given: a city that answers a synchronous send without one), "nota"
//                    (ConsultarNota_ViaProxy with Numero) or "rps" (ConsultarNFSePorRPS_ViaProxy
//                    with Numero, Serie and Tipo), or "nenhuma" for a city whose web service offers
//                    no query (the road ends at the send's answer)
//   Numero, Serie, Tipo  the query's keys
//   Cenario          a file of the folder's cenarios/ written as the stand-in's scenario
//   RespostaEnvio    a text the send's answer holds (it never begins with "-1")
//   RespostaConsulta a text the query's answer holds
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

namespace nfseestradas {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

struct Estrada {
  std::string nome, pasta;
  std::vector<std::string> pastas;
  std::string cidade, geracao, tx2, xml, versao, extras, ambiente, endereco, mapping, assinatura, mensagemAssinatura, envio, mensagem;
  std::string consulta, numero, serie, tipo, cenario;
  std::string respostaEnvio, respostaConsulta;
};

void PrintTo(const Estrada& aEstrada, std::ostream* aSaida) { *aSaida << aEstrada.nome; }

// The folders of the kit that hold a collection's aliases (apelidos.txt), bases first.
std::vector<fs::path> pastasDeColecao() {
  std::vector<fs::path> r;
  for (const char* raiz : {"tests/nfse/bases", "tests/nfse/provedores"}) {
    std::vector<fs::path> desta;
    for (const auto& e : fs::directory_iterator(fs::path(FISCO_SOURCE_DIR) / raiz))
      if (fs::exists(e.path() / "apelidos.txt")) desta.push_back(e.path());
    std::sort(desta.begin(), desta.end());
    r.insert(r.end(), desta.begin(), desta.end());
  }
  return r;
}

std::vector<Estrada> lerEstradas() {
  std::vector<Estrada> r;
  for (const fs::path& p : pastasDeColecao()) {
    if (!fs::exists(p / "estrada.ini")) continue;
    const fb::IniFile ini(p / "estrada.ini");
    for (const std::string& secao : ini.sections()) {
      if (secao != "Estrada" && !fb::startsWith(secao, "Estrada.")) continue;
      auto v = [&](const char* chave) { return fb::trim(ini.readString(secao, chave, "")); };
      Estrada e;
      e.pasta = p.filename().string();
      e.nome = e.pasta + (secao == "Estrada" ? std::string() : "_" + secao.substr(8));
      e.pastas = {e.pasta};
      for (const std::string& b : fb::split(v("Pastas"), ','))
        if (!fb::trim(b).empty()) e.pastas.push_back(fb::trim(b));
      e.cidade = v("Cidade");
      e.geracao = v("Geracao");
      e.tx2 = v("Tx2");
      e.xml = v("Xml");
      e.versao = v("Versao");
      e.extras = v("Extras");
      e.ambiente = v("Ambiente");
      e.endereco = v("Endereco");
      e.mapping = v("Mapping");
      e.assinatura = v("Assinatura");
      e.mensagemAssinatura = v("MensagemAssinatura");
      e.envio = v("Envio");
      e.mensagem = v("Mensagem");
      e.consulta = v("Consulta");
      e.numero = v("Numero");
      e.serie = v("Serie");
      e.tipo = v("Tipo");
      e.cenario = v("Cenario");
      e.respostaEnvio = v("RespostaEnvio");
      e.respostaConsulta = v("RespostaConsulta");
      r.push_back(e);
    }
  }
  return r;
}

class NFSeEstrada : public nfseprovedor::ProvedorSim, public ::testing::WithParamInterface<Estrada> {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
  }
};

TEST_P(NFSeEstrada, FromTheTx2ToTheQueryWithNothingRewrittenBetweenTheSteps) {
  const Estrada& e = GetParam();
  iniciarProvedor(e.pastas, e.cidade);
  if (e.ambiente == "producao") c.SetAmbiente(akProducao);
  if (e.ambiente == "homologacao") c.SetAmbiente(akHomologacao);
  if (!e.endereco.empty()) {
    const std::size_t doisPontos = e.endereco.find(':');
    ASSERT_NE(doisPontos, std::string::npos) << e.endereco;
    const fb::IniFile servidores(home / "nfseServidoresHom.ini");
    fb::IniFile locais(home / "nfseLocais.ini");
    locais.writeString(e.cidade, e.endereco.substr(0, doisPontos),
                       servidores.readString(e.cidade, e.endereco.substr(doisPontos + 1), ""));
    locais.save();
  }
  c.CarregarConfiguracoesCidade();
  if (!e.mapping.empty()) c.SetMappingFileName((home / "NFS/Esquemas" / e.mapping).string());
  if (!e.cenario.empty()) cenario(nb::Fixture(e.pasta, "cenarios/" + e.cenario));

  // A kit file named "<folder>/<path>".
  auto arquivoDoKit = [](const std::string& nome) {
    const std::size_t barra = nome.find('/');
    return barra == std::string::npos ? fs::path(nome) : nb::Pasta(nome.substr(0, barra)) / nome.substr(barra + 1);
  };
  std::string gerado;
  if (!e.xml.empty()) {
    ASSERT_TRUE(fs::exists(arquivoDoKit(e.xml))) << e.xml;
    gerado = fb::readFile(arquivoDoKit(e.xml));
  } else if (e.geracao == "conversor") {
    // The robot's TX2 of one RPS, converted as the robot converts it.
    fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
    TqbkNFSeTrellis t;
    t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
    t.SetDiretorioScripts((home / "NFS/Scripts/").string());
    t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
    t.SetCidade(e.cidade);
    t.SetComponente(&c);
    const fs::path arquivo = home / "robo.tx2";
    fb::writeFileAtomic(arquivo, nfsetest::PreencherModeloTx2(nfsetest::LinhaDemoNFSe(e.versao, 1, c.ObterCodigoIBGE())));
    gerado = t.ConverterTx2(arquivo.string(), e.envio == "sincrono" ? 1 : 0);
  } else {
    ASSERT_NE(e.tx2.find('/'), std::string::npos) << e.tx2;
    const fs::path tx2 = arquivoDoKit(e.tx2);
    ASSERT_TRUE(fs::exists(tx2)) << tx2;
    gerado = proxy.GerarXMLPorTX2(tx2.string(), e.extras);
  }
  ASSERT_FALSE(gerado.empty());
  std::string assinado = gerado;
  if (e.assinatura == "recusada") {
    EXPECT_EQ(capturar([&] { proxy.Assinar(gerado, e.extras); }), e.mensagemAssinatura);
  } else {
    assinado = proxy.Assinar(gerado, e.extras);
    ASSERT_FALSE(assinado.empty());
  }

  if (e.envio == "recusado") {
    EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, e.extras); }), e.mensagem);
    EXPECT_TRUE(requisicoes().empty()) << "nothing sent";
    return;
  }
  ASSERT_TRUE(e.envio == "lote" || e.envio == "sincrono") << e.envio;
  const std::string envio = e.envio == "lote" ? proxy.Enviar(assinado, e.extras) : proxy.EnviarSincrono(assinado, e.extras);
  ASSERT_FALSE(requisicoes().empty()) << "nothing reached the stand-in";
  // On a failure: the last request, what the stand-in logged about it (why it refused) and its answer.
  auto relato = [&] {
    const auto ultima = requisicoes().back();
    return ultima.corpo + "\n" + fb::readFile(tmp / "sim" / "log" / "requisicoes.log") + ultima.raiz + ": " + ultima.resposta;
  };
  ASSERT_FALSE(fb::startsWith(envio, "-1")) << envio << "\n" << relato();
  EXPECT_NE(envio.find(e.respostaEnvio), std::string::npos) << envio;

  if (e.consulta == "nenhuma") return;
  std::string consulta;
  if (e.consulta == "lote") consulta = proxy.ConsultarLote(e.numero.empty() ? envio : e.numero, e.extras);
  else if (e.consulta == "nota") consulta = proxy.ConsultarNota(e.numero, e.extras);
  else if (e.consulta == "rps") consulta = proxy.ConsultarNFSePorRPS(e.numero, e.serie, e.tipo, e.extras);
  else FAIL() << "Consulta: " << e.consulta;
  EXPECT_FALSE(e.respostaConsulta.empty()) << "RespostaConsulta";
  EXPECT_NE(consulta.find(e.respostaConsulta), std::string::npos)
      << consulta << "\n" << relato();
}

std::string nomeDaEstrada(const ::testing::TestParamInfo<Estrada>& aInfo) {
  std::string n;
  for (const char ch : aInfo.param.nome)
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Colecoes, NFSeEstrada, ::testing::ValuesIn(lerEstradas()), nomeDaEstrada);

}  // namespace nfseestradas
