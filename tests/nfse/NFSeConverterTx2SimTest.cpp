// The robot's TX2 road through the reply converter adapter: the robot's template filled from an
// NFS_CABECALHO row as the robot fills it, converted for a city of each ABRASF collection, valid
// against the official schema, signed and accepted by the stand-in, whose NFS-e carries the
// description intact; the replies converted back with the shipped profiles.
#include "tests/sim/SimFixture.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "common/Encoding.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "platform/server/KarstFamilies.h"
#include "tests/sim/NFSeRequests.h"

namespace fs = std::filesystem;
namespace nr = nfserequests;
using fb::platform::TqbkNFSeKarstX;

namespace {

const std::string kCnpj = testpki::kCnpjEmpresa;
const std::string kDescricao = nfsetest::kDescricaoDemoNFSe;


// A provider's TX2 generation: it notes the mapping file its dataset got and marks the XML.
class Tx2DoProvedor : public fb::nfse::TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  // Static because the collection creates the command itself and the test has no handle on the
  // object. The list is shared by all instances, so it has to be cleared before each conversion
  // that is to be counted.
  static inline std::vector<std::string> mappings;
  void PrepararDatasetParaGeracaoDeXml(fb::nfse::TqbkNFSeDataSet& aDataSet) override {
    mappings.push_back(aDataSet.GetMappingFileName());
  }
  // The base step runs first, so the line breaks are already in place when the mark is added. The
  // mark is an XML comment ahead of the root: the result still parses and validates, provided the
  // text has no XML declaration, which may not follow anything.
  void SubstituirDelimitadorLinha(fb::nfse::TqbkCustomNFSe* aComponente, std::string& aXml) override {
    TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
    aXml = "<!--provedor-->" + aXml;
  }
};

// The collection as a table from command name to command. The generation is the class above, while
// the line break comes from the stock ABRASF command; the function's address is what the test
// registers with the factory.
fb::nfse::TqbkLinhasColecao linhasDoProvedor() {
  using namespace fb::nfse;
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<Tx2DoProvedor>()},
  };
}

// Returns the first validation message, or an empty text for a valid document, so that comparing
// with "" prints the reason when it fails. Text that does not parse is not reported this way but
// by the parser itself.
std::string esquemaInvalido(const fs::path& xsd, const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(xsd);
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

}  // namespace

class NFSeConverterTx2Sim : public SimTest {
 protected:
  void SetUp() override {
    // Has to come first: sim and tmp, used from here on, belong to the base fixture.
    SimTest::SetUp();
    // The program's collections, as the robot registers them at start: a city of a registered
    // collection converts through that collection's own generation.
    static std::once_flag colecoes;
    std::call_once(colecoes, [] { fb::nfse::RegistrarColecoesNFSe(); });
    nfseServers = fb::IniFile(sim->serversDir() / "nfseServidoresHom.ini");
    // The signature of the XML and the HTTP connection are configured separately, and both are
    // given the company's certificate name.
    nkarst.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
    nkarst.HttpSettings().NomeCertificado = testpki::kNomeEmpresa;
    home = tmp / "robo";
    fb::nfse::InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
    // SIMABRASF22SP and SIMTX2PROVEDOR share the code 9999902 but name different collections, so a
    // difference between their conversions comes from the collection and not from the
    // municipality.
    fb::writeFileAtomic(home / "NFS/nfseLocais.ini",
                        "[LOCAIS]\nSIMABRASFSP=9999901\nSIMABRASF22SP=9999902\nSIMTX2PROVEDOR=9999902\n"
                        "[SIMABRASFSP]\nCollectionName=ABRASF\n[SIMABRASF22SP]\nCollectionName=ABRASF22\n"
                        "[SIMTX2PROVEDOR]\nCollectionName=TesteTx2Provedor\n");
    // The servers files beside the city file, as the robot keeps them.
    for (const char* f : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"})
      fs::copy_file(sim->serversDir() / "nfseServidoresHom.ini", home / "NFS" / f, fs::copy_options::overwrite_existing);
    t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
    t.SetDiretorioScripts((home / "NFS/Scripts/").string());
    t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  }

  // The robot's TX2 file of the row, in UTF-8 or in Windows-1252.
  std::string arquivoTx2(const std::map<std::string, std::string>& linha, bool ansi) {
    // The name is fixed, so each call overwrites the file of the call before; convert one row
    // before preparing the next.
    const fs::path f = home / "NFS" / "000000000000001.tx2";
    const std::string texto = nfsetest::PreencherModeloTx2(linha);
    // The converter receives a path and no word about the encoding, so it has to cope with both
    // forms by itself. The accented description compared at the end of the test would show a wrong
    // reading.
    fb::writeFileAtomic(f, ansi ? fb::utf8ToWindows1252(texto) : texto);
    return f.string();
  }
  // Sets the element and the Id attribute on every call because the signer's settings stay on the
  // shared nkarst between calls. The declaration is taken off so that the result can be placed
  // inside a SOAP envelope.
  std::string sign(const std::string& xml, const std::string& element, const std::string& id) {
    nkarst.SignerSettings().ElementoAssinar = element;
    nkarst.SignerSettings().AtributoId = "Id";
    return nr::withoutDeclaration(nkarst.AssinarXml(xml, id));
  }
  std::string post(const std::string& city, const std::string& key, const std::string& envelope) {
    return nkarst.ChamarServico(nfseServers.readString(city, key), envelope, "x", "", "");
  }

  fb::IniFile nfseServers;
  TqbkNFSeKarstX nkarst;
  fs::path home;
  fb::nfse::TqbkNFSeTrellis t;
};

TEST_F(NFSeConverterTx2Sim, TheRobotsTx2BecomesALotTheCityAcceptsInEachLayout) {
  // One row per road: option 0 makes a lot that is answered with a protocol, option 1 a single
  // synchronous request. The encoding varies between the rows too, so both forms of the file are
  // read.
  struct Caso {
    std::string cidade, ibge, versao, xsd, operacao;
    int opcao;
    bool ansi;
    std::string quebra;  // how the description's "|" arrives
  } casos[] = {
      {"SIMABRASFSP", "9999901", "1.00", "1.00/nfse.xsd", "RecepcionarLoteRps", 0, true, " "},
      {"SIMABRASF22SP", "9999902", "2.02", "2.02/nfse v202.xsd", "RecepcionarLoteRps", 0, false, "\r\n"},
      {"SIMABRASF22SP", "9999902", "2.02", "2.02/nfse v202.xsd", "GerarNfse", 1, true, "\r\n"},
  };
  int numero = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cidade + " " + c.operacao);
    ++numero;
    t.SetCidade(c.cidade);
    const std::string xml = t.ConverterTx2(arquivoTx2(nfsetest::LinhaDemoNFSe(c.versao, numero, c.ibge), c.ansi), c.opcao);
    // Checked before signing, so a failure here belongs to the conversion and not to the
    // signature.
    EXPECT_EQ(esquemaInvalido(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF" / c.xsd, xml), "") << xml;
    const fb::xml::Document doc = fb::xml::Document::parse(xml);
    EXPECT_EQ(doc.root().localName(), c.opcao == 1 ? "GerarNfseEnvio" : "EnviarLoteRpsEnvio");

    // Signed as the city wants it, sent, and read back through the converter.
    const bool v1 = c.versao == "1.00";
    // The RPS is signed before the lot. The lot's signature covers the RPS with its signature
    // inside; signing in the other order would change the lot's content afterwards and break its
    // digest. The synchronous request has no lot and gets just the first signature.
    std::string assinado = sign(xml, v1 ? "InfRps" : "InfDeclaracaoPrestacaoServico", "rps" + std::to_string(numero));
    if (c.opcao == 0) assinado = sign(assinado, "LoteRps", "lote" + std::to_string(numero));
    // The key in the servers file is not the operation's name in every case: the lot's has the
    // prefix NFSe, while GerarNfse stands as it is.
    const std::string chave = c.opcao == 1 ? "GerarNfse" : "NFSeRecepcionarLoteRps";
    const std::string resposta = post(c.cidade, chave, v1 ? nr::envelope1(c.operacao, assinado, nr::Form::Bare)
                                                           : nr::envelope2(c.operacao, c.versao, assinado));
    std::string nota;
    // The synchronous reply already brings the note. The lot's reply brings a protocol, which a
    // second request exchanges for the note, so that branch exercises two more converter calls.
    if (c.opcao == 1) {
      auto r = t.ConverterEnvioSincrono(resposta);
      // Asserted rather than expected: without an accepted reply there is no note at index 0 to
      // read below.
      ASSERT_EQ(r->Status(), 0) << r->Motivo() << "\n" << resposta;
      ASSERT_EQ(r->Notas()->Count(), 1);
      nota = r->Notas()->Item(0)->XML();
    } else {
      auto env = t.ConverterEnvio(resposta);
      ASSERT_EQ(env->Status(), 0) << env->Motivo() << "\n" << resposta;
      const std::string consulta = v1 ? nr::envelope1("ConsultarLoteRps", nr::consultaLote1(kCnpj, env->Protocolo()),
                                                      nr::Form::Bare)
                                      : nr::envelope2("ConsultarLoteRps", c.versao,
                                                      nr::consultaLote2(kCnpj, env->Protocolo()));
      auto lote = t.ConverterConsultaLote(post(c.cidade, "NFSeConsultarLoteRps", consulta));
      ASSERT_EQ(lote->Status(), 0) << lote->Motivo();
      ASSERT_EQ(lote->Notas()->Count(), 1);
      EXPECT_EQ(lote->Notas()->Item(0)->NumeroRPS(), std::to_string(numero));
      nota = lote->Notas()->Item(0)->XML();
    }
    // The description reaches the city intact, its "|" as the layout's line break.
    const fb::xml::Document issued = fb::xml::Document::parse(nota);
    std::string descricao;
    // A std::function, because the lambda has to call itself. It walks the whole tree by local
    // name, whatever the namespace, and keeps the last Discriminacao it meets; with a single note
    // in the document there is no ambiguity.
    std::function<void(fb::xml::Node)> achar = [&](fb::xml::Node n) {
      for (fb::xml::Node f : n.childElements()) {
        if (f.localName() == "Discriminacao") descricao = f.text();
        achar(f);
      }
    };
    achar(issued.root());
    // The same description is expected back with each "|" turned into a space in the 1.00 layout
    // and into CR LF in 2.02.
    EXPECT_EQ(descricao, fb::replaceAll(kDescricao, "|", c.quebra));
  }
}

TEST_F(NFSeConverterTx2Sim, ADocumentThatIsNeitherCpfNorCnpjIsRefusedNamingTheLine) {
  t.SetCidade("SIMABRASFSP");
  auto linha = nfsetest::LinhaDemoNFSe("1.00", 9, "9999901");
  // Three digits fit neither an 11-digit CPF nor a 14-digit CNPJ. The message names the field as
  // the TX2 file does, without the column's "TS_".
  linha["TS_CpfCnpjTomador"] = "123";
  try {
    t.ConverterTx2(arquivoTx2(linha, false), 0);
    // Reached when nothing was thrown; without it a silent acceptance would pass the test.
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("CpfCnpjTomador não é um CPF nem um CNPJ"), std::string::npos) << e.what();
  }
  // A 1.00 prestador has only a CNPJ.
  linha = nfsetest::LinhaDemoNFSe("1.00", 9, "9999901");
  // The row was built anew above, so the bad tomador of the first case cannot be the cause of this
  // exception.
  linha["TS_CpfCnpjPrestador"] = "12345678909";
  EXPECT_THROW(t.ConverterTx2(arquivoTx2(linha, false), 0), std::exception);
  EXPECT_THROW(t.ConverterTx2((home / "NFS/nenhum.tx2").string(), 0), std::exception);
}

// A city whose collection has its own TX2 generation gets that generation on the robot's road,
// with the option's mapping file for the call, the profile's line breaks, and the component's
// settings as they were.
TEST_F(NFSeConverterTx2Sim, TheCitysCollectionGeneratesWithItsOwnSteps) {
  static std::once_flag registrada;
  // The factory is shared by the whole process, so the name is registered once however often the
  // test is repeated.
  std::call_once(registrada, [] {
    fb::nfse::CollectionFactory().RegistrarColecao("TesteTx2Provedor", fb::nfse::ColecaoPorLinhas(&linhasDoProvedor));
  });
  const fs::path pasta = home / "NFS/Esquemas/TesteTx2Provedor";
  // The collection gets its own copy of the ABRASF22 files. The mapping path checked below can
  // then tell whether the files were looked up in the collection's folder or in that of its base
  // profile.
  fs::copy(home / "NFS/Esquemas/ABRASF22", pasta, fs::copy_options::recursive);
  fs::create_directories(home / "NFS/Scripts/TesteTx2Provedor");
  // The profile holds nothing but its base, so the CR LF expected for the description is inherited
  // from ABRASF22.
  fb::writeFileAtomic(home / "NFS/Scripts/TesteTx2Provedor/conversao.ini", "[Perfil]\nBase=ABRASF22\n");
  t.SetCidade("SIMTX2PROVEDOR");

  nfsetest::ComponenteNFSe robo;
  robo.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  robo.SetArquivoServidoresHom((home / "NFS/nfseServidoresHom.ini").string());
  robo.SetArquivoServidoresProd((home / "NFS/nfseServidoresProd.ini").string());
  robo.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  robo.SetDiretorioTemplates((home / "NFS/Templates/").string());
  robo.CarregarConfiguracoesCidade();
  robo.SetCidade("SIMTX2PROVEDOR");
  // Deliberately different from the profile's CR LF: if the conversion used the print delimiter,
  // the "|" would survive in the description.
  robo.GetConfiguracoesImpressao().SetLineDelimiter("|");

  // For each component the synchronous option runs before the lot. A mapping file that stuck after
  // the first call would turn up in the second, which expects Mapping.txt again.
  struct Caso {
    int opcao;
    bool doRobo;  // the robot's component, else the converter's own
    std::string raiz, mapping;
  } casos[] = {
      {1, false, "GerarNfseEnvio", "MappingEnvioSincrono.txt"},
      {0, false, "EnviarLoteRpsEnvio", "Mapping.txt"},
      {1, true, "GerarNfseEnvio", "MappingEnvioSincrono.txt"},
      {0, true, "EnviarLoteRpsEnvio", "Mapping.txt"},
  };
  int numero = 20;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.raiz + (c.doRobo ? " (componente do robô)" : " (componente próprio)"));
    // A null pointer makes the converter go back to its own component, as the first two cases
    // need.
    t.SetComponente(c.doRobo ? &robo : nullptr);
    Tx2DoProvedor::mappings.clear();
    const std::string xml =
        t.ConverterTx2(arquivoTx2(nfsetest::LinhaDemoNFSe("2.02", ++numero, "9999902"), false), c.opcao);
    EXPECT_TRUE(fb::startsWith(xml, "<!--provedor-->")) << xml;
    // One entry per conversion: the generation ran, and ran once. It is asserted because the next
    // line reads the first entry.
    ASSERT_EQ(Tx2DoProvedor::mappings.size(), 1u);
    EXPECT_EQ(fs::path(Tx2DoProvedor::mappings[0]), pasta / c.mapping) << "the resolved file of the option";
    EXPECT_EQ(esquemaInvalido(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd", xml), "") << xml;
    const fb::xml::Document doc = fb::xml::Document::parse(xml);
    EXPECT_EQ(doc.root().localName(), c.raiz);
    std::string descricao;
    std::function<void(fb::xml::Node)> achar = [&](fb::xml::Node n) {
      for (fb::xml::Node f : n.childElements()) {
        if (f.localName() == "Discriminacao") descricao = f.text();
        achar(f);
      }
    };
    achar(doc.root());
    EXPECT_EQ(descricao, fb::replaceAll(kDescricao, "|", "\r\n")) << "the profile's line break, not the print delimiter's";
  }
  // The robot's component is as it was: its print delimiter, its mapping file, no per-call file.
  EXPECT_EQ(robo.GetConfiguracoesImpressao().GetLineDelimiter(), "|");
  EXPECT_EQ(robo.GetMappingFileName(), "Mapping.txt");
  EXPECT_EQ(dynamic_cast<fb::nfse::TqbkGerarXMLPorTX2_Abrasf*>(robo.ObterComando("GerarXMLPorTX2_ViaProxy"))
                ->GetArquivoMappingChamada(),
            "");
  // robo is a local and dies before the fixture's t, which must not be left pointing at it.
  t.SetComponente(nullptr);
}
