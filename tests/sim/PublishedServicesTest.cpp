// The SOAP body of a request judged against a published service description: the operation it
// calls, its parts' names and namespaces as the embedded schema qualifies them, text parts that
// carry text, and nothing the description does not declare.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "tests/common/TempDir.h"
#include "tools/authority-sim/PublishedServices.h"

namespace fs = std::filesystem;

namespace {

// A description in the shape the cities publish: a document/literal service whose schema leaves
// elementFormDefault out (its local elements unqualified), with a local element that says
// form="qualified", a reference to a top-level element, and a type read from a schema file
// beside the description, and an element of any one element (a strict wildcard, as .NET describes
// an XmlNode parameter); and an RPC/literal service of a string part and a typed one.
const char* kDescricao = R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:ws="urn:ws" xmlns:ex="urn:ex" targetNamespace="urn:ws">
  <wsdl:types>
    <xsd:schema targetNamespace="urn:ws">
      <xsd:import namespace="urn:ex" schemaLocation="externo.xsd"/>
      <xsd:complexType name="input">
        <xsd:sequence>
          <xsd:element name="nfseCabecMsg" type="xsd:string"/>
          <xsd:element name="nfseDadosMsg" type="xsd:string"/>
          <xsd:element name="Marca" type="xsd:string" form="qualified" minOccurs="0"/>
          <xsd:element ref="ws:Referido" minOccurs="0"/>
          <xsd:element name="Externo" type="ex:tcExterno" minOccurs="0"/>
          <xsd:element name="Carga" minOccurs="0">
            <xsd:complexType mixed="true"><xsd:sequence><xsd:any/></xsd:sequence></xsd:complexType>
          </xsd:element>
        </xsd:sequence>
      </xsd:complexType>
      <xsd:element name="Referido" type="xsd:string"/>
      <xsd:element name="EnviarRequest" type="ws:input"/>
      <xsd:complexType name="tcRpc">
        <xsd:sequence><xsd:element name="Numero" type="xsd:int"/></xsd:sequence>
      </xsd:complexType>
    </xsd:schema>
  </wsdl:types>
  <wsdl:message name="EnviarRequest"><wsdl:part name="parameters" element="ws:EnviarRequest"/></wsdl:message>
  <wsdl:message name="ConsultarRequest">
    <wsdl:part name="xml" type="xsd:string"/>
    <wsdl:part name="filtro" type="ws:tcRpc"/>
  </wsdl:message>
  <wsdl:portType name="Porta">
    <wsdl:operation name="Enviar"><wsdl:input message="ws:EnviarRequest"/></wsdl:operation>
  </wsdl:portType>
  <wsdl:portType name="PortaRpc">
    <wsdl:operation name="Consultar"><wsdl:input message="ws:ConsultarRequest"/></wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="Doc" type="ws:Porta">
    <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="Enviar">
      <soap:operation soapAction="urn:ws/Enviar"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:binding name="Rpc" type="ws:PortaRpc">
    <soap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="Consultar">
      <soap:operation soapAction=""/>
      <wsdl:input><soap:body use="literal" namespace="urn:rpc"/></wsdl:input>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="Servico">
    <wsdl:port name="P1" binding="ws:Doc"><soap:address location="https://127.0.0.1/ws"/></wsdl:port>
    <wsdl:port name="P2" binding="ws:Rpc"><soap:address location="https://127.0.0.1/rpc"/></wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";

// The description imports this schema by the bare name externo.xsd, so SetUp has to save it under
// that name, in the same folder. It is qualified by default where the description's schema is not:
// a valid message therefore holds an unprefixed Externo with a Codigo of urn:ex inside it. Codigo
// is an xs:int, so "1" fits and "um" does not.
const char* kExterno = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:ex"
    elementFormDefault="qualified"><xs:complexType name="tcExterno"><xs:sequence>
    <xs:element name="Codigo" type="xs:int"/></xs:sequence></xs:complexType></xs:schema>)";

// Pastes the body in as markup, without escaping, into a SOAP 1.1 envelope. Only the prefix s is
// bound here, so a body has to be well formed and declare each other prefix it uses.
std::string envelope(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Writes the description and its schema to a temporary folder, loads them as one service and hands
// that service to checkEnvelope in a list of one. The service has a document-style port and an
// RPC-style port, so the same list serves the cases of both styles.
class PublishedServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::writeFileAtomic(tmp / "servico.wsdl", kDescricao);
    // Both files are on disk before load runs, because the description's import names externo.xsd
    // relative to itself.
    fb::writeFileAtomic(tmp / "externo.xsd", kExterno);
    servicos = {authsim::PublishedService::load(tmp / "servico.wsdl")};
  }
  // Declared before servicos and so destroyed after it: the folder outlives the loaded services.
  TempDir tmp;
  std::vector<std::shared_ptr<const authsim::PublishedService>> servicos;
};

// Runs one table of bodies through checkEnvelope. A case passes either when there are no errors
// and an operation is named, or when the first error mentions the expected fragment and no
// operation is named.
TEST_F(PublishedServicesTest, TheBodyIsJudgedByTheDescriptionsSchema) {
  // The two parts carry their markup as text in two different ways, a CDATA section here and
  // entity escapes below. To a schema both are plain character data without child elements, so
  // both satisfy xsd:string.
  const std::string cabec = "<nfseCabecMsg><![CDATA[<cabecalho versao=\"1\"/>]]></nfseCabecMsg>";
  const std::string dados = "<nfseDadosMsg>&lt;Envio/&gt;</nfseDadosMsg>";
  struct Caso {
    const char* nome;
    // corpo is what goes inside the SOAP Body; acao is the action handed to checkEnvelope. The RPC
    // cases leave the action empty because their binding declares soapAction="".
    std::string corpo, acao;
    std::string falha;  // part of the first error; empty: the request passes
  };
  // Two expectations need the schema's rules. With a default namespace on the operation the
  // unprefixed parts inherit it, so the first part is reported as {urn:ws}nfseCabecMsg though the
  // schema wants it in no namespace. With nfseCabecMsg left out, the error names nfseDadosMsg, the
  // element found where the sequence still expects the other one. In the RPC cases the wrapper
  // takes urn:rpc from the soap:body declaration, while the accessors inside it stay unqualified.
  const std::vector<Caso> casos = {
      {"unqualified parts under a prefixed operation", "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados + "</ws:EnviarRequest>",
       "urn:ws/Enviar", ""},
      {"form=qualified and a reference, each in the schema's namespace",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados +
           "<ws:Marca>x</ws:Marca><ws:Referido>y</ws:Referido><Externo><e:Codigo xmlns:e=\"urn:ex\">1</e:Codigo></Externo>"
           "</ws:EnviarRequest>",
       "urn:ws/Enviar", ""},
      {"parts qualified by the operation's default namespace",
       "<EnviarRequest xmlns=\"urn:ws\">" + cabec + dados + "</EnviarRequest>", "urn:ws/Enviar", "{urn:ws}nfseCabecMsg"},
      {"a local element of form=qualified sent unqualified",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados + "<Marca>x</Marca></ws:EnviarRequest>", "urn:ws/Enviar",
       "Marca"},
      {"a string part carrying elements",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + "<nfseDadosMsg><Envio/></nfseDadosMsg></ws:EnviarRequest>",
       "urn:ws/Enviar", "nfseDadosMsg"},
      {"a part the description does not declare",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados + "<cidade>1</cidade></ws:EnviarRequest>", "urn:ws/Enviar",
       "cidade"},
      {"a required part missing", "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + dados + "</ws:EnviarRequest>",
       "urn:ws/Enviar", "nfseDadosMsg"},
      {"a type of the schema file beside the description, invalid",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados +
           "<Externo><e:Codigo xmlns:e=\"urn:ex\">um</e:Codigo></Externo></ws:EnviarRequest>",
       "urn:ws/Enviar", "Codigo"},
      {"a strict wildcard holding an element of a namespace no schema of the description declares",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados +
           "<Carga><m:Envio xmlns:m=\"urn:m\"><m:Lote/></m:Envio></Carga></ws:EnviarRequest>",
       "urn:ws/Enviar", ""},
      {"a strict wildcard holding an undeclared element of the description's own namespace",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados + "<Carga><ws:Nada/></Carga></ws:EnviarRequest>",
       "urn:ws/Enviar", "Nada"},
      {"a strict wildcard of one element holding two",
       "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados +
           "<Carga><m:Envio xmlns:m=\"urn:m\"/><m:Outro xmlns:m=\"urn:m\"/></Carga></ws:EnviarRequest>",
       "urn:ws/Enviar", "Outro"},
      {"the operation element in another namespace", "<ws:EnviarRequest xmlns:ws=\"urn:outro\">" + cabec + dados +
                                                         "</ws:EnviarRequest>",
       "urn:ws/Enviar", "{urn:outro}EnviarRequest"},
      {"another action", "<ws:EnviarRequest xmlns:ws=\"urn:ws\">" + cabec + dados + "</ws:EnviarRequest>", "urn:ws/Outra",
       "urn:ws/Outra"},
      {"RPC: unqualified accessors of the parts' types",
       "<r:Consultar xmlns:r=\"urn:rpc\"><xml>&lt;a/&gt;</xml><filtro><Numero>3</Numero></filtro></r:Consultar>", "", ""},
      {"RPC: an accessor qualified", "<r:Consultar xmlns:r=\"urn:rpc\"><r:xml>a</r:xml><filtro><Numero>3</Numero></filtro></r:Consultar>",
       "", "{urn:rpc}xml"},
      {"RPC: a string part carrying elements",
       "<r:Consultar xmlns:r=\"urn:rpc\"><xml><a/></xml><filtro><Numero>3</Numero></filtro></r:Consultar>", "", "parte xml"},
      {"RPC: a typed part invalid by its type",
       "<r:Consultar xmlns:r=\"urn:rpc\"><xml>a</xml><filtro><Numero>três</Numero></filtro></r:Consultar>", "", "parte filtro"},
      {"RPC: a part too many",
       "<r:Consultar xmlns:r=\"urn:rpc\"><xml>a</xml><filtro><Numero>3</Numero></filtro><senha>x</senha></r:Consultar>", "",
       "senha"},
  };
  for (const auto& c : casos) {
    // Puts the case's name into each failure message of this round, since the assertions below are
    // shared by the whole table.
    SCOPED_TRACE(c.nome);
    const authsim::EnvelopeVerdict v = authsim::checkEnvelope(servicos, envelope(c.corpo), c.acao);
    // Holds for refused cases too: soap says only that the text was an envelope that could be
    // judged, not that its body fits.
    EXPECT_TRUE(v.soap);
    if (c.falha.empty()) {
      EXPECT_TRUE(v.errors.empty()) << fb::join(v.errors, "\n");
      EXPECT_FALSE(v.operation.empty());
    } else {
      // ASSERT rather than EXPECT, because front() on an empty vector is undefined. It leaves the
      // whole test, so the cases after a failing one are not run.
      ASSERT_FALSE(v.errors.empty());
      // Only the first error is searched, so the order in which errors are reported matters here.
      // The full list is printed on failure.
      EXPECT_NE(v.errors.front().find(c.falha), std::string::npos) << fb::join(v.errors, "\n");
      // A refused request must not name an operation, so code that looks only at this field cannot
      // take it for an accepted one.
      EXPECT_TRUE(v.operation.empty());
    }
  }
}

// A request that calls no operation is told apart from one whose parts are wrong, and an element
// no description has in any namespace from one published in another namespace: the exceptions an
// entry may grant differ between them.
TEST_F(PublishedServicesTest, ARequestOfNoOperationIsToldApart) {
  // Both required parts, in the schema's order. The second and third cases use them so that the
  // operation element is the one thing wrong with the body.
  const std::string partes = "<nfseCabecMsg><![CDATA[<cabecalho versao=\"1\"/>]]></nfseCabecMsg><nfseDadosMsg>x</nfseDadosMsg>";
  struct Caso {
    const char* nome;
    std::string corpo;
    // The values expected in noOperation and undescribed, in that order. Of the combinations, the
    // table has neither set, the first alone, and both.
    bool nenhumaOperacao, naoDescrita;
  };
  // The first case leaves out nfseCabecMsg, but its EnviarRequest of urn:ws is still recognised,
  // so both flags stay false. EnviarRequest in urn:outro matches no operation, yet the name is
  // published under urn:ws, so only the first flag is set. CancelarRequest occurs in no namespace
  // of the description, so both are set.
  const std::vector<Caso> casos = {
      {"an operation whose parts are wrong", "<ws:EnviarRequest xmlns:ws=\"urn:ws\"><nfseDadosMsg>x</nfseDadosMsg></ws:EnviarRequest>",
       false, false},
      {"an operation of another namespace", "<ws:EnviarRequest xmlns:ws=\"urn:outro\">" + partes + "</ws:EnviarRequest>", true,
       false},
      {"an element no description has", "<ws:CancelarRequest xmlns:ws=\"urn:ws\">" + partes + "</ws:CancelarRequest>", true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The action is the valid one for Enviar in each case, so the flags differ only because of the
    // body.
    const authsim::EnvelopeVerdict v = authsim::checkEnvelope(servicos, envelope(c.corpo), "urn:ws/Enviar");
    EXPECT_FALSE(v.errors.empty());
    EXPECT_EQ(v.noOperation, c.nenhumaOperacao);
    EXPECT_EQ(v.undescribed, c.naoDescrita);
    // The expected name and namespace come from parsing the body by itself, without the envelope.
    // Joined with a space they make one comparison, such as "EnviarRequest urn:outro" for the
    // second case.
    EXPECT_EQ(v.element + " " + v.elementNs, fb::xml::Document::parse(c.corpo).root().localName() + " " +
                                                 fb::xml::Document::parse(c.corpo).root().namespaceUri());
  }
}

// Follows the text parts of an accepted request: the header text ends up in headers and the data
// text in carried, each already unescaped and parsed as a document of its own.
TEST_F(PublishedServicesTest, TheTextsThePartsCarryAreGivenBackParsed) {
  const authsim::EnvelopeVerdict v = authsim::checkEnvelope(
      servicos,
      envelope("<ws:EnviarRequest xmlns:ws=\"urn:ws\"><nfseCabecMsg><![CDATA[<cabecalho versao=\"1\"/>]]></nfseCabecMsg>"
               "<nfseDadosMsg>&lt;Envio xmlns=\"urn:m\"/&gt;</nfseDadosMsg></ws:EnviarRequest>"),
      "urn:ws/Enviar");
  // Size checks before indexing; ASSERT stops the test before headers[0] or carried[0] could be
  // read from an empty list.
  ASSERT_EQ(v.headers.size(), 1u);
  EXPECT_EQ(v.headers[0].root().localName(), "cabecalho");
  ASSERT_EQ(v.carried.size(), 1u);
  // The namespace is declared only inside the escaped text, so finding urn:m on the root shows
  // that the text itself was parsed and not the part around it.
  EXPECT_EQ(v.carried[0].root().namespaceUri(), "urn:m");
  // The key is made of the wsdl:service name and the operation name, not of the port, binding or
  // request element.
  EXPECT_EQ(v.operationKey, "Servico/Enviar");
  // A text that is no SOAP envelope is not judged.
  EXPECT_FALSE(authsim::checkEnvelope(servicos, "<Envio/>", "").soap);
}

}  // namespace
