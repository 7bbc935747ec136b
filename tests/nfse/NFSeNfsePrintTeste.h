// The print object's tests: issued NFS-e of the ABRASF 1.00 and 2.02 layouts as a lot query
// returns them, a home with the NFS-e data files installed, a test city whose collection holds
// the print commands (its register command records what it receives), and a stand-in for the
// print engine that records what it is handed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "platform/server/KarstX.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace nfseimpressao {

using namespace fb::nfse;
namespace fs = std::filesystem;

// What an issued note prints; the defaults are a plain note.
struct Nota {
  // The number is used twice, as the Numero element and inside the Id of InfNfse: "4711" gives the
  // Id "nfse4711". Notes placed in one reply need different numbers if their Ids are to be unique.
  std::string numero = "4711";
  std::string verificacao = "AB12CD34";
  // In the 2.02 layout this is also part of the declaration's Id: "61" gives "dps61".
  std::string rps = "61";
  std::string discriminacao = "CONSULTORIA EM SISTEMAS";
  std::string prestador = "OFICINA MODELO LTDA";
  std::string tomador = "CLIENTE EXEMPLAR SA";
  // The default is the code SetUp gives TESTEIMPRESSAO in nfseLocais.ini and names in
  // municipios-teste.txt. A note with another code belongs to a municipality the fixture has not
  // named.
  std::string municipio = "9999901";
  std::string cancelamento;  // CodigoCancelamento; empty: not cancelled
  std::string outras;        // OutrasInformacoes
};

// An empty value drops the whole element instead of leaving an empty one, so clearing a field of
// Nota yields a note without that tag. The value goes in exactly as given, so a text with markup
// characters must be escaped by the caller.
inline std::string el(const std::string& n, const std::string& v) { return v.empty() ? "" : "<" + n + ">" + v + "</" + n + ">"; }

// With an empty code the block vanishes and the note counts as not cancelled. Otherwise just the
// code varies: the cancelled number is 1 whatever Nota::numero says, and the date is fixed.
inline std::string cancelamento(const std::string& codigo) {
  return codigo.empty() ? ""
                        : "<NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse>"
                          "<Numero>1</Numero></IdentificacaoNfse><CodigoCancelamento>" +
                              codigo + "</CodigoCancelamento></InfPedidoCancelamento></Pedido>"
                                       "<DataHoraCancelamento>2024-02-01T09:00:00</DataHoraCancelamento>"
                                       "</Confirmacao></NfseCancelamento>";
}

// A CompNfse of the 1.00 layout (texts already escaped as XML).
inline std::string comp1(const Nota& n) {
  // The amounts agree with each other, so change them together. The base is 1500.00 - 10.00 =
  // 1490.00 and the tax 1490.00 x 0.05 = 74.50. The net is 1500.00 less 9.75, 45.00, 11.11, 22.50,
  // 15.00 and 3.33, which is 1393.31; neither the deduction nor the tax that is not withheld is
  // taken off. The rate is written as a fraction here, unlike in comp2.
  return "<CompNfse><Nfse><InfNfse Id=\"nfse" + n.numero + "\">" + el("Numero", n.numero) +
         el("CodigoVerificacao", n.verificacao) +
         "<DataEmissao>2024-01-15T10:30:00</DataEmissao><IdentificacaoRps>" + el("Numero", n.rps) +
         "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissaoRps>2024-01-15</DataEmissaoRps>"
         "<NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2</OptanteSimplesNacional>"
         "<IncentivadorCultural>2</IncentivadorCultural><Competencia>2024-01-15T00:00:00</Competencia>" +
         el("OutrasInformacoes", n.outras) +
         "<Servico><Valores><ValorServicos>1500.00</ValorServicos><ValorDeducoes>10.00</ValorDeducoes>"
         "<ValorPis>9.75</ValorPis><ValorCofins>45.00</ValorCofins><ValorInss>11.11</ValorInss><ValorIr>22.50</ValorIr>"
         "<ValorCsll>15.00</ValorCsll><IssRetido>2</IssRetido><ValorIss>74.50</ValorIss><ValorIssRetido>0.00</ValorIssRetido>"
         "<OutrasRetencoes>3.33</OutrasRetencoes><BaseCalculo>1490.00</BaseCalculo><Aliquota>0.05</Aliquota>"
         "<ValorLiquidoNfse>1393.31</ValorLiquidoNfse><DescontoIncondicionado>0.00</DescontoIncondicionado>"
         "<DescontoCondicionado>0.00</DescontoCondicionado></Valores><ItemListaServico>01.07</ItemListaServico>"
         "<CodigoCnae>6204000</CodigoCnae><CodigoTributacaoMunicipio>010701</CodigoTributacaoMunicipio>" +
         el("Discriminacao", n.discriminacao) + el("CodigoMunicipio", n.municipio) +
         "</Servico><PrestadorServico><IdentificacaoPrestador><Cnpj>11222333000181</Cnpj>"
         "<InscricaoMunicipal>12345</InscricaoMunicipal></IdentificacaoPrestador>" +
         el("RazaoSocial", n.prestador) +
         "<Endereco><Endereco>RUA DAS FLORES</Endereco><Numero>100</Numero><Bairro>CENTRO</Bairro>"
         "<CodigoMunicipio>" + n.municipio + "</CodigoMunicipio><Uf>SP</Uf><Cep>01001000</Cep></Endereco>"
         "</PrestadorServico><TomadorServico><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj>"
         "</IdentificacaoTomador>" + el("RazaoSocial", n.tomador) +
         "</TomadorServico><OrgaoGerador><CodigoMunicipio>" + n.municipio +
         "</CodigoMunicipio><Uf>SP</Uf></OrgaoGerador></InfNfse></Nfse>" + cancelamento(n.cancelamento) + "</CompNfse>";
}

// A CompNfse of the 2.02 layout.
inline std::string comp2(const Nota& n) {
  // Carries the same amounts as comp1, but placed differently. The base, rate, tax and net value
  // stand in ValoresNfse, while the service and its withheld amounts sit in the declaration, with
  // IssRetido outside Valores. The rate is a percentage, 5.00 where comp1 has 0.05, so a reader
  // must know the layout before it prints the figure. The discounts and ValorIssRetido do not
  // appear at all.
  return "<CompNfse><Nfse versao=\"2.02\"><InfNfse Id=\"nfse" + n.numero + "\">" + el("Numero", n.numero) +
         el("CodigoVerificacao", n.verificacao) + "<DataEmissao>2024-01-15T10:30:00</DataEmissao>" +
         el("OutrasInformacoes", n.outras) +
         "<ValoresNfse><BaseCalculo>1490.00</BaseCalculo><Aliquota>5.00</Aliquota><ValorIss>74.50</ValorIss>"
         "<ValorLiquidoNfse>1393.31</ValorLiquidoNfse></ValoresNfse><PrestadorServico><IdentificacaoPrestador>"
         "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>12345</InscricaoMunicipal>"
         "</IdentificacaoPrestador>" + el("RazaoSocial", n.prestador) +
         "<Endereco><Endereco>RUA DAS FLORES</Endereco><Numero>100</Numero><Bairro>CENTRO</Bairro><CodigoMunicipio>" +
         n.municipio + "</CodigoMunicipio><Uf>SP</Uf><Cep>01001000</Cep></Endereco></PrestadorServico><OrgaoGerador>"
         "<CodigoMunicipio>" + n.municipio + "</CodigoMunicipio><Uf>SP</Uf></OrgaoGerador>"
         "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico Id=\"dps" + n.rps + "\"><Rps><IdentificacaoRps>" +
         el("Numero", n.rps) + "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2024-01-15</DataEmissao>"
         "<Status>1</Status></Rps><Competencia>2024-01-15</Competencia><Servico><Valores>"
         "<ValorServicos>1500.00</ValorServicos><ValorDeducoes>10.00</ValorDeducoes><ValorPis>9.75</ValorPis>"
         "<ValorCofins>45.00</ValorCofins><ValorInss>11.11</ValorInss><ValorIr>22.50</ValorIr><ValorCsll>15.00</ValorCsll>"
         "<OutrasRetencoes>3.33</OutrasRetencoes></Valores><IssRetido>2</IssRetido><ItemListaServico>01.07</ItemListaServico>"
         "<CodigoCnae>6204000</CodigoCnae><CodigoTributacaoMunicipio>010701</CodigoTributacaoMunicipio>" +
         el("Discriminacao", n.discriminacao) + el("CodigoMunicipio", n.municipio) +
         "<ExigibilidadeISS>1</ExigibilidadeISS></Servico><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
         "</Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj>"
         "</IdentificacaoTomador>" + el("RazaoSocial", n.tomador) +
         "</Tomador><OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
         "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse>" +
         cancelamento(n.cancelamento) + "</CompNfse>";
}

// A lot query reply holding the notes.
inline std::string resposta(const std::vector<std::string>& comps, const std::string& ns = "http://www.abrasf.org.br/nfse.xsd") {
  // The namespace is declared on the root alone. The CompNfse texts carry none of their own, so
  // they inherit it, and passing another one moves the whole reply to it.
  std::string x = "<ConsultarLoteRpsResposta xmlns=\"" + ns + "\"><ListaNfse>";
  // The notes keep the order of the vector; an empty vector gives a reply with an empty ListaNfse.
  for (const auto& c : comps) x += c;
  return x + "</ListaNfse></ConsultarLoteRpsResposta>";
}

// The register command of the test city: records what it receives. A delimited RPS text is not
// a request log, so it goes no further than the record.
class RegisterGravado : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  // Static, so a test can read them without getting hold of the command object. The fixture does
  // not reset them: they keep the values of the last execution, even across tests, until the
  // command runs again.
  static inline std::string Xml, Rps;
  void InternalExecute(TqbkCustomNFSe* aComponente) override {
    // Both parameters are copied before the inherited command runs, so the record shows what the
    // caller passed and is there even if that command throws.
    Xml = Parametros().GetValue("XML");
    Rps = Parametros().GetValue("RpsLogEnvio");
    // Must come after the copy into Rps, or the record would lose the text. A text containing
    // "2RPS" is taken as the delimited form, and the inherited command then sees an empty
    // RpsLogEnvio.
    if (Rps.find("2RPS") != std::string::npos) Parametros().SetValue("RpsLogEnvio", "");
    TqbkGerarRegisterXmlNFSeAbrasf::InternalExecute(aComponente);
  }
};

// RegisterGravado is listed under the ordinary name GerarRegisterXml, so code that asks this
// collection for that command by name reaches the recorder. The other two rows use the regular
// ABRASF commands.
inline TqbkLinhasColecao linhas() {
  return {
      {"GerarRegisterXml", Comando<RegisterGravado>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf>()},
  };
}

// What the print engine was handed.
class MotorGravado : public fb::platform::IReportRenderer {
 public:
  // Holds its own copy of the settings, since the reference handed to the engine need not outlive
  // the call.
  struct Chamada {
    std::string funcao;
    fb::platform::TPrintSettings s;
  };
  // In call order, so a test can check how many times the engine was called as well as which
  // function was used.
  std::vector<Chamada> chamadas;
  // The four functions differ just in the name they record. Nothing is printed, shown, edited or
  // exported, so a test looks at the settings and not at an output file.
  void Imprimir(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Imprimir", s}); }
  void Visualizar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Visualizar", s}); }
  void Editar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Editar", s}); }
  void Exportar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Exportar", s}); }
};

// A home with the NFS-e data files, the city "TESTEIMPRESSAO" (collection "TesteImpressao", the
// 1.00 mapping file) and a component pointed at it; the print object is made before the
// component, as the program does at start-up.
class ImpressaoNFSe : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, while the collection factory is shared
  // by the process. The test collection is therefore registered under a once flag;
  // RegistrarColecoesNFSe sits outside it and runs again for each test.
  ImpressaoNFSe() {
    RegistrarColecoesNFSe();
    static std::once_flag feito;
    std::call_once(feito, [] { CollectionFactory().RegistrarColecao("TesteImpressao", ColecaoPorLinhas(&linhas)); });
  }
  void SetUp() override {
    home = dir.path();
    // Both folders point at the temporary home, so lookups based on either one stay inside it.
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    s.programDir = home;
    fb::platform::setPlatformSettings(s);
    SetNFSeErrorLogFolder((home / "LogErro").string());
    // The installed files come first and the fixture's own are written afterwards, so for a path
    // in both sets the fixture's text is the one that stands.
    InstalarArquivosNFSe(home, "");
    nfsetest::gravar(home / "nfseLocais.ini",
                     "[LOCAIS]\nTESTEIMPRESSAO=9999901\n[TESTEIMPRESSAO]\nCollectionName=TesteImpressao\n" + locais() + "\n");
    // The test and production files get the same local address, so the result does not depend on
    // which environment the component has selected.
    nfsetest::gravar(home / "nfseServidoresHom.ini", "[TESTEIMPRESSAO]\nNFSe=https://127.0.0.1:1/nfse\n");
    nfsetest::gravar(home / "nfseServidoresProd.ini", "[TESTEIMPRESSAO]\nNFSe=https://127.0.0.1:1/nfse\n");
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    nfsetest::gravar(home / "municipios-teste.txt", "9999901=Cidade Simulada/SP\n");
    // Created after the platform settings and the data files are in place. The steps below rely on
    // that: the city configuration is loaded before SetCidade chooses a city from it.
    c = std::make_unique<nfsetest::ComponenteNFSe>();
    c->SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c->SetDiretorioLog((home / "Log").string());
    usarMapping("ABRASF");
    c->CarregarConfiguracoesCidade();
    c->SetCidade("TESTEIMPRESSAO");
    c->GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // Shared between the fixture and the platform: the platform calls it as the default renderer
    // while the test reads the recorded calls through this pointer.
    motor = std::make_shared<MotorGravado>();
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(motor);
  }
  // The component goes first, while the renderer, the log folder and the settings it may use are
  // still set. The three process-wide values are then put back, so the next test does not inherit
  // a recorder or a path into a deleted folder.
  void TearDown() override {
    c.reset();
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }
  // Extra lines of the city's section in the city file.
  virtual std::string locais() { return "CampoImpressao_Titulo=Nota\ncampoimpressao_SecretariaResponsavel=Outra\n"; }
  void usarMapping(const std::string& colecao) {
    // The collection is the folder name under NFS/Esquemas, so "ABRASF" selects the mapping in
    // that folder. The component must already exist.
    c->SetMappingFileName((home / "NFS/Esquemas" / colecao / "Mapping.txt").string());
  }
  // Reached through the component, so the reference must not be kept past TearDown. The
  // component's print object has to be a TqbkNfsePrint.
  TqbkNfsePrint& impressao() { return *dynamic_cast<TqbkNfsePrint*>(c->GetNfsePrint()); }
  std::string config(const std::string& campo) {
    // Reads the dataset as it stands at the call, so the print step that fills "Config" must have
    // run first.
    auto* h = impressao().ObterHandlerDataset("Config");
    return h->FieldByName(campo)->AsString();
  }
  // The folder is the one SetUp passed to SetNFSeErrorLogFolder.
  std::string logErros() { return fb::readFile(home / "LogErro" / "nfse_exception.log"); }

  // Declared first and so destroyed last: members are destroyed in reverse order, which keeps the
  // folder on disk until the others are gone.
  TempDir dir;
  fs::path home;
  std::unique_ptr<nfsetest::ComponenteNFSe> c;
  std::shared_ptr<MotorGravado> motor;
};

}  // namespace nfseimpressao
