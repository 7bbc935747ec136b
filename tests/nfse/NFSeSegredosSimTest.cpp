// Secrets in the stored request logs of providers of each kind against the stand-in: the log is
// the message that went, byte for byte, but for the secret's own value where the provider put it
// (an XML element, a multipart form field, a JSON member and an Authorization header, which the
// log of the message does not hold). Secrets of one character, of digits that recur in numbers,
// dates and the CNPJ, equal to the CNPJ, and with accents the provider strips; what reads a log
// back (the print register) finds its RPS.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/nfse/NFSeSigissLote.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsesegredos {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

const std::string kCnpj = "11222333000181";

// The text with each pair's first member replaced by its second.
std::string Trocar(std::string aTexto, const std::vector<std::pair<std::string, std::string>>& aTrocas) {
  for (const auto& [de, para] : aTrocas) aTexto = fb::replaceAll(aTexto, de, para);
  return aTexto;
}

class NFSeSegredosSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"SIGISS", "Fiorilli", "Centi", "GeisWeb", "AEG", "Cotia", "IPM", "SigIssWeb", "ABRASF22"},
                    "TESTESIGISS");
    // SigIssWeb authenticates at its stand-in city's route.
    fb::IniFile locais(home / "nfseLocais.ini");
    locais.writeString("TESTESIGISSWEB", "LinkApiAutenticacaoHomologacao",
                       fb::IniFile(home / "nfseServidoresHom.ini").readString("TESTESIGISSWEB", "Autenticacao", ""));
    locais.save();
  }
  void cidade(const std::string& aNome, TAmbienteKind aAmbiente) {
    c.SetCidade(aNome);
    c.SetAmbiente(aAmbiente);
    c.SetCNPJ(kCnpj);
    c.SetInscricaoMunicipal("4546565");
    c.CarregarConfiguracoesCidade();
  }
  std::string tx2(const std::string& aBase, const std::string& aNome) {
    return (nb::Pasta(aBase) / "tx2" / (aNome + ".tx2")).string();
  }
};

struct Linha {
  const char* caso;
  std::string cidade;
  TAmbienteKind ambiente;
  std::string cenario;
  // Sends the message; what the stand-in received of it is the last request.
  std::function<void()> enviar;
  // Each secret as it went and as the log keeps it, with the markup that bounds it.
  std::vector<std::pair<std::string, std::string>> segredos;
  // The message in the last request; none: its body.
  std::function<std::string(const authsim::NfseRequisicao&)> mensagem = {};
  // What reads the log back, run after the check of the log.
  std::function<void()> depois = {};
};

TEST_F(NFSeSegredosSim, TheLogIsTheMessageSentWithOnlyTheSecretsOwnValueMasked) {
  const std::string sigiss = nfsesigiss::Lote({{"ccm", "4546565"}, {"cnpj", kCnpj}, {"servico", "0709"}, {"valor", "45.00"},
                                                {"descricaoNF", "x x"}, {"rps_num", "45"}, {"dia_emissao", "14"},
                                                {"mes_emissao", "03"}, {"ano_emissao", "2045"}});
  // GeisWeb's TX2 of one RPS, numbered 7 and valued 77, of the CNPJ the login is.
  std::string geisweb = nb::Fixture("GeisWeb", "tx2/um-rps.tx2");
  for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{
           {"NumeroLote=3", "NumeroLote=7"}, {"=100.00", "=77.00"}, {"=11222333000181", "=" + kCnpj}})
    geisweb = fb::replaceAll(geisweb, de, para);
  const std::string ipm = "<nfse><identificador>lote-1</identificador><nf><valor_total>11,00</valor_total></nf>"
                          "<prestador><cpfcnpj>" + kCnpj + "</cpfcnpj><cidade>8357</cidade></prestador></nfse>";
  // The stand-in's Cotia and SigIssWeb cities take their own passwords only: the messages hold
  // those passwords' characters instead.
  const std::string cotia = "<notasFiscais><notaFiscal><numeroRps>321</numeroRps><descricao>Senha-Cotia-321"
                            "</descricao></notaFiscal></notasFiscais>";
  const std::string sigissweb =
      "<rps><numero>456</numero><serie>A</serie><descricao>Senha-SigIss-456</descricao></rps>";

  const std::vector<Linha> linhas = {
      {"SIGISS, a password of digits that recur in the number, the value and the year", "TESTESIGISS", akProducao,
       "[servico:DescricaoRps]\nmensagem=SIGISS/nota.xml\n", [&] { proxy.EnviarSincrono(sigiss, "senha=45"); },
       {{"<senha>45</senha>", "<senha>********</senha>"}}},
      {"SIGISS, a password of one letter", "TESTESIGISS", akProducao, "[servico:DescricaoRps]\nmensagem=SIGISS/nota.xml\n",
       [&] { proxy.EnviarSincrono(sigiss, "senha=x"); }, {{"<senha>x</senha>", "<senha>********</senha>"}}},
      {"Fiorilli, a password of digits the login and the CNPJ hold", "TESTEFIORILLI", akHomologacao, "",
       [&] {
         const std::string lote = proxy.GerarXMLPorTX2(nb::Fixture("Abrasf21", "tx2/dois-rps.tx2"), "");
         proxy.Enviar(executar("AssinarXML_ViaProxy", {{"XML", lote}, {"Extras", ""}}),
                      "Login=12345678000190;Senha=1234");
       },
       {{"<password>1234</password>", "<password>********</password>"}}},
      {"Centi, a login equal to the CNPJ", "TESTECENTI", akProducao, "[servico:emitir]\nmensagem=Centi/emitida.xml\n",
       [&] {
         // The RPS of the CNPJ the login is.
         const std::string rps = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("Centi", "um-rps"), "EnvioSincrono=true"), "");
         ASSERT_NE(rps.find("<Cnpj>" + kCnpj + "</Cnpj>"), std::string::npos) << rps;
         proxy.EnviarSincrono(rps, "Login=" + kCnpj + ";Senha=s");
       },
       {{"<Login>" + kCnpj + "</Login><Senha>s</Senha>", "<Login>********</Login><Senha>********</Senha>"}}},
      // GeisWeb's lot has no place for a login or password: the password, the RPS number's own
      // digit, goes nowhere, and the log is the message as sent, its number unmasked.
      {"GeisWeb, a password that is the RPS number", "TESTEGEISWEB", akProducao,
       "[servico:EnviaLoteRps]\nmensagem=GeisWeb/lote-processado.xml\n[servico:ConsultaNfse]\nmensagem=GeisWeb/"
       "consulta.xml\n",
       [&] { proxy.Enviar(proxy.GerarXMLPorTX2(geisweb, ""), "Login=" + kCnpj + ";Senha=7"); },
       {}, {},
       [&] {
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         const std::string consulta = proxy.ConsultarNota("7", "Login=" + kCnpj + ";Senha=7");
         const std::string registro =
             fb::replaceAll(executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}}), "\n", "");
         EXPECT_NE(registro.find("<NumeroRps>7</NumeroRps>"), std::string::npos) << registro;
         EXPECT_EQ(registro.find("<Rps></Rps>"), std::string::npos) << registro;
       }},
      {"AEG, a password whose accents the provider strips", "TESTEAEG", akHomologacao, "",
       [&] {
         const std::string xml = proxy.GerarXMLPorTX2(tx2("ABRASF22", "um-rps"), "");
         proxy.EnviarSincrono(fb::replaceAll(xml, "EnviarLoteRpsEnvio", "EnviarLoteRpsSincronoEnvio"),
                              "Login=usuario;Senha=Caça#2024");
       },
       {{"<Senha>Caca#2024</Senha>", "<Senha>********</Senha>"}}},
      {"Cotia, a password in the Basic credential that the message quotes", "TESTECOTIA", akHomologacao,
       "[servico:emitir]\nmensagem=Cotia/emitida.xml\n",
       [&] {
         c.SetInscricaoMunicipal("12345");
         proxy.EnviarSincrono(cotia, "Senha=Senha-Cotia-321;Cabecalho=true");
       },
       {}, {},
       [&] {
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         const std::string registro = executar(
             "GerarRegisterXml", {{"XML", fb::readFile(nb::Pasta("Cotia") / "retornos" / "consulta.xml")}, {"RpsLogEnvio", ""}});
         EXPECT_NE(registro.find("<numeroRps>321</numeroRps>"), std::string::npos) << registro;
       }},
      {"IPM, a password of one digit in a form field beside the posted file", "TESTEIPM", akProducao,
       "[padrao]\nmensagem=IPM/emitida.xml\n", [&] { proxy.EnviarSincrono(ipm, "Login=prestador;Senha=1"); }, {},
       [](const authsim::NfseRequisicao& r) {
         std::string arquivo;
         for (const auto& p : r.partes)
           if (!p.arquivo.empty()) arquivo = p.conteudo;
         for (const auto& [k, v] : r.campos)
           if (k == "senha") { EXPECT_EQ(v, "1"); }
         return arquivo;
       }},
      {"SigIssWeb, a password in the JSON of the authentication that the message quotes", "TESTESIGISSWEB",
       akHomologacao, "[servico:emitir]\nmensagem=SigIssWeb/nota-emitida.xml\n",
       [&] { proxy.EnviarSincrono(sigissweb, "Login=prestador;Senha=Senha-SigIss-456"); }, {}},
  };
  for (const Linha& l : linhas) {
    SCOPED_TRACE(l.caso);
    cidade(l.cidade, l.ambiente);
    cenario(l.cenario);
    c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
    const unsigned long long antes = c.GetLogsGravados();
    const std::string falha = capturar(l.enviar);
    ASSERT_EQ(falha, "");
    ASSERT_GT(c.GetLogsGravados(), antes) << "the request log is written";
    const authsim::NfseRequisicao r = requisicoes().back();
    const std::string enviada = l.mensagem ? l.mensagem(r) : r.corpo;
    for (const auto& s : l.segredos) {
      EXPECT_NE(enviada.find(s.first), std::string::npos) << "the secret goes as written: " << enviada;
    }
    const std::string log = fb::readFile(c.GetUltimoLogEnvio());
    EXPECT_EQ(log, Trocar(enviada, l.segredos));
    if (fb::xml::Document::isWellFormed(enviada)) {
      EXPECT_TRUE(fb::xml::Document::isWellFormed(log)) << log;
    }
    if (l.depois) l.depois();
  }
}

}  // namespace nfsesegredos
