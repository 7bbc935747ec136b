// ABRASF requests as the NFS-e templates write them: the messages of schema 1.00 (namespace as the
// package declares it, with one slash) and 2.01/2.02, valid against their schemas, and the SOAP 1.1
// envelopes the stand-in reads (the 1.x message alone or inside its operation element, the 2.x
// reference form with nfseCabecMsg and nfseDadosMsg).
#pragma once

#include <string>

#include "common/xml/XmlDocument.h"

namespace nfserequests {

// Namespaces are compared character by character, so the single slash has to stay. With two
// slashes this would be the namespace of NS2 and no longer match the 1.00 schema.
inline const std::string NS1 = "http:/www.abrasf.org.br/nfse.xsd";
inline const std::string NS2 = "http://www.abrasf.org.br/nfse.xsd";
inline const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
// All builders write this one municipal registration, so requests for different companies differ
// by CNPJ or CPF only.
inline const std::string kIm = "12345";

// Only prestador has no default and must be set by the caller. The values go into the XML as they
// are, so characters such as & or < have to be escaped beforehand.
struct Rps {
  std::string prestador;   // CNPJ
  long long numero = 1;
  std::string serie = "A";
  std::string tomador = "98765432000198";
  // The name of the attribute that carries the id, not its value, for cases that need another
  // spelling. Both rps1 and rps2 use it.
  std::string idTag = "Id";
  // Only ValorServicos follows this field. The tax stays at 5.00, which is 5% of the default
  // 100.00, so another value here leaves the two out of proportion.
  std::string valor = "100.00";
  std::string discriminacao = "SERVICO DE TESTE";
  // Read by rps2 alone, as is intermediario. In rps1 setting either has no effect.
  std::string competencia = "2024-01-15";
  std::string intermediario;  // CNPJ; empty: none
};

// Number 1 with series A gives rps1A. The signer has to refer to this same id.
inline std::string rpsId(const Rps& r) { return "rps" + std::to_string(r.numero) + r.serie; }

// The RPS and the queries by RPS share this piece, so a query built from the same Rps names
// exactly the number, series and type that were issued.
inline std::string identificacao(const Rps& r) {
  return "<IdentificacaoRps><Numero>" + std::to_string(r.numero) + "</Numero><Serie>" + r.serie +
         "</Serie><Tipo>1</Tipo></IdentificacaoRps>";
}

// --- 1.00 -----------------------------------------------------------------------------------
// One Rps element (unsigned): its InfRps carries the id to sign.
inline std::string rps1(const Rps& r) {
  // In this schema the rate is a fraction, 0.05, and IssRetido stands inside Valores. The 2.x form
  // writes 5.00 and puts IssRetido after Valores. The municipality is fixed here, while rps2 takes
  // it as an argument.
  return "<Rps><InfRps " + r.idTag + "=\"" + rpsId(r) + "\">" + identificacao(r) +
         "<DataEmissao>2024-01-15T10:00:00</DataEmissao><NaturezaOperacao>1</NaturezaOperacao>"
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural><Status>1</Status>"
         "<Servico><Valores><ValorServicos>" + r.valor + "</ValorServicos><IssRetido>2</IssRetido><ValorIss>5.00</ValorIss>"
         "<Aliquota>0.05</Aliquota></Valores><ItemListaServico>01.01</ItemListaServico>"
         "<Discriminacao>" + r.discriminacao + "</Discriminacao><CodigoMunicipio>9999901</CodigoMunicipio></Servico>"
         "<Prestador><Cnpj>" + r.prestador + "</Cnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador>"
         "<Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>" + r.tomador + "</Cnpj></CpfCnpj></IdentificacaoTomador>"
         "<RazaoSocial>TOMADOR DE TESTE</RazaoSocial></Tomador></InfRps></Rps>";
}

// The quantity is written as given and not counted from rpsList, so the caller must keep the two
// in step, or can make them differ on purpose. Lot number 7 gets the id lote7.
inline std::string lote1(const std::string& cnpj, const std::string& numeroLote, const std::string& rpsList, int quantidade) {
  return "<EnviarLoteRpsEnvio xmlns=\"" + NS1 + "\"><LoteRps Id=\"lote" + numeroLote + "\" versao=\"1.00\"><NumeroLote>" +
         numeroLote + "</NumeroLote><Cnpj>" + cnpj + "</Cnpj><InscricaoMunicipal>" + kIm +
         "</InscricaoMunicipal><QuantidadeRps>" + std::to_string(quantidade) + "</QuantidadeRps><ListaRps>" + rpsList +
         "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

// Here the CNPJ stands directly under Prestador. In 2.x it is wrapped in CpfCnpj, so prestador1
// and prestador2 are not interchangeable.
inline std::string prestador1(const std::string& cnpj) {
  return "<Prestador><Cnpj>" + cnpj + "</Cnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador>";
}

// This and consultaLote1 have the same content and differ in the root element alone, which decides
// what is being asked about the protocol.
inline std::string situacao1(const std::string& cnpj, const std::string& protocolo) {
  return "<ConsultarSituacaoLoteRpsEnvio xmlns=\"" + NS1 + "\">" + prestador1(cnpj) + "<Protocolo>" + protocolo +
         "</Protocolo></ConsultarSituacaoLoteRpsEnvio>";
}
inline std::string consultaLote1(const std::string& cnpj, const std::string& protocolo) {
  return "<ConsultarLoteRpsEnvio xmlns=\"" + NS1 + "\">" + prestador1(cnpj) + "<Protocolo>" + protocolo +
         "</Protocolo></ConsultarLoteRpsEnvio>";
}
// Number, series and prestador are all taken from r; its other fields play no part.
inline std::string consultaRps1(const Rps& r) {
  return "<ConsultarNfseRpsEnvio xmlns=\"" + NS1 + "\">" + identificacao(r) + prestador1(r.prestador) +
         "</ConsultarNfseRpsEnvio>";
}
inline std::string consultaNfse1(const std::string& cnpj, const std::string& numero) {
  return "<ConsultarNfseEnvio xmlns=\"" + NS1 + "\">" + prestador1(cnpj) + "<NumeroNfse>" + numero +
         "</NumeroNfse></ConsultarNfseEnvio>";
}
// The request before signing: InfPedidoCancelamento carries the id.
inline std::string cancelar1(const std::string& cnpj, const std::string& numero) {
  // For note 15 the id is Cancelamento_15. The municipality is the same fixed code that rps1
  // writes.
  return "<CancelarNfseEnvio xmlns=\"" + NS1 + "\"><Pedido><InfPedidoCancelamento Id=\"Cancelamento_" + numero +
         "\"><IdentificacaoNfse><Numero>" + numero + "</Numero><Cnpj>" + cnpj + "</Cnpj><InscricaoMunicipal>" + kIm +
         "</InscricaoMunicipal><CodigoMunicipio>9999901</CodigoMunicipio></IdentificacaoNfse>"
         "<CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";
}

// --- 2.01 / 2.02 ----------------------------------------------------------------------------
inline std::string cpfCnpj(const std::string& doc) {
  // The length decides: 14 characters make a Cnpj, and every other length, even an empty text, a
  // Cpf. The digits themselves are not checked.
  return "<CpfCnpj>" + std::string(doc.size() == 14 ? "<Cnpj>" : "<Cpf>") + doc + (doc.size() == 14 ? "</Cnpj>" : "</Cpf>") +
         "</CpfCnpj>";
}
inline std::string prestador2(const std::string& doc) {
  return "<Prestador>" + cpfCnpj(doc) + "<InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador>";
}
// One Rps element of 2.x (a declaration; unsigned). From 2.04 on the taker is "TomadorServico".
inline std::string rps2(const Rps& r, const std::string& ibge, const std::string& versao = "2.02") {
  // Versions are compared as text, which gives the right order as long as they are written like
  // 2.02: 2.10 sorts after 2.04, but 10.00 would sort before it.
  const std::string tomador = versao >= "2.04" ? "TomadorServico" : "Tomador";
  // Two Rps elements are nested. The outer one holds the declaration with the id, the inner one
  // only number, date and status. A signature over the id thus covers the service and the parties
  // too. The intermediary is left out when empty, and names its municipality from 2.03 on.
  return "<Rps><InfDeclaracaoPrestacaoServico " + r.idTag + "=\"" + rpsId(r) + "\"><Rps>" + identificacao(r) +
         "<DataEmissao>2024-01-15</DataEmissao><Status>1</Status></Rps><Competencia>" + r.competencia + "</Competencia>"
         "<Servico><Valores><ValorServicos>" + r.valor + "</ValorServicos><ValorIss>5.00</ValorIss><Aliquota>5.00</Aliquota>"
         "</Valores><IssRetido>2</IssRetido><ItemListaServico>01.01</ItemListaServico>"
         "<Discriminacao>" + r.discriminacao + "</Discriminacao><CodigoMunicipio>" + ibge +
         "</CodigoMunicipio><ExigibilidadeISS>1</ExigibilidadeISS></Servico>" + prestador2(r.prestador) +
         "<" + tomador + "><IdentificacaoTomador>" + cpfCnpj(r.tomador) +
         "</IdentificacaoTomador><RazaoSocial>TOMADOR DE TESTE</RazaoSocial></" + tomador + ">" +
         (r.intermediario.empty() ? std::string()
                                  : "<Intermediario><IdentificacaoIntermediario>" + cpfCnpj(r.intermediario) +
                                        "</IdentificacaoIntermediario><RazaoSocial>INTERMEDIARIO DE TESTE</RazaoSocial>" +
                                        (versao >= "2.03" ? "<CodigoMunicipio>" + ibge + "</CodigoMunicipio>" : "") +
                                        "</Intermediario>") +
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
         "</InfDeclaracaoPrestacaoServico></Rps>";
}
// The root is an argument so that one lot body can serve several requests. The version is written
// into the lot and also selects the form of the prestador, and the quantity is again taken on
// trust from the caller.
inline std::string lote2(const std::string& root, const std::string& versao, const std::string& cnpj,
                         const std::string& numeroLote, const std::string& rpsList, int quantidade) {
  return "<" + root + " xmlns=\"" + NS2 + "\"><LoteRps Id=\"lote" + numeroLote + "\" versao=\"" + versao +
         "\"><NumeroLote>" + numeroLote + "</NumeroLote>" +
         // From 2.04 on the lot names its prestador inside a Prestador element.
         (versao >= "2.04" ? prestador2(cnpj) : cpfCnpj(cnpj) + "<InscricaoMunicipal>" + kIm + "</InscricaoMunicipal>") +
         "<QuantidadeRps>" + std::to_string(quantidade) + "</QuantidadeRps><ListaRps>" + rpsList +
         "</ListaRps></LoteRps></" + root + ">";
}
// The RPS is inserted unchanged, so it must be signed before this call and its signature is not
// disturbed.
inline std::string gerar2(const std::string& signedRps) {
  return "<GerarNfseEnvio xmlns=\"" + NS2 + "\">" + signedRps + "</GerarNfseEnvio>";
}
inline std::string consultaLote2(const std::string& cnpj, const std::string& protocolo) {
  return "<ConsultarLoteRpsEnvio xmlns=\"" + NS2 + "\">" + prestador2(cnpj) + "<Protocolo>" + protocolo +
         "</Protocolo></ConsultarLoteRpsEnvio>";
}
inline std::string consultaRps2(const Rps& r) {
  return "<ConsultarNfseRpsEnvio xmlns=\"" + NS2 + "\">" + identificacao(r) + prestador2(r.prestador) +
         "</ConsultarNfseRpsEnvio>";
}
// The filters go between the prestador and the page (by default every date of issue).
inline std::string prestado2(const std::string& cnpj, int pagina,
                             const std::string& filtros = "<PeriodoEmissao><DataInicial>2003-01-01</DataInicial>"
                                                          "<DataFinal>2099-12-31</DataFinal></PeriodoEmissao>") {
  // Filters that are passed replace the default period completely, and an empty text sends none.
  // The page number is written as given, even zero or negative, which allows tests of bad pages.
  return "<ConsultarNfseServicoPrestadoEnvio xmlns=\"" + NS2 + "\">" + prestador2(cnpj) + filtros +
         "<Pagina>" + std::to_string(pagina) + "</Pagina></ConsultarNfseServicoPrestadoEnvio>";
}
// From 2.04 on the query names a number or a period.
inline std::string tomado2(const std::string& consulente, int pagina, const std::string& versao = "2.02") {
  // Consulente takes a CNPJ or a CPF, but no municipal registration. With the default version 2.02
  // only the page follows it.
  return "<ConsultarNfseServicoTomadoEnvio xmlns=\"" + NS2 + "\"><Consulente>" + cpfCnpj(consulente) + "</Consulente>" +
         (versao >= "2.04" ? "<PeriodoEmissao><DataInicial>2003-01-01</DataInicial><DataFinal>2099-12-31</DataFinal>"
                             "</PeriodoEmissao>"
                           : "") +
         "<Pagina>" + std::to_string(pagina) + "</Pagina></ConsultarNfseServicoTomadoEnvio>";
}
// Kept apart from cancelar2 because a substitution carries the same Pedido. The id is always C1,
// and idTag changes only the attribute's name.
inline std::string pedido2(const std::string& cnpj, const std::string& numero, const std::string& ibge,
                           const std::string& idTag = "Id") {
  return "<Pedido><InfPedidoCancelamento " + idTag + "=\"C1\"><IdentificacaoNfse><Numero>" + numero + "</Numero>" +
         cpfCnpj(cnpj) + "<InscricaoMunicipal>" + kIm + "</InscricaoMunicipal><CodigoMunicipio>" + ibge +
         "</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento>"
         "</Pedido>";
}
inline std::string cancelar2(const std::string& cnpj, const std::string& numero, const std::string& ibge) {
  return "<CancelarNfseEnvio xmlns=\"" + NS2 + "\">" + pedido2(cnpj, numero, ibge) + "</CancelarNfseEnvio>";
}
// The argument is the Pedido directly followed by the Rps, already joined. Both lie inside the
// element with the id S1.
inline std::string substituir2(const std::string& pedidoAndRps) {
  return "<SubstituirNfseEnvio xmlns=\"" + NS2 + "\"><SubstituicaoNfse Id=\"S1\">" + pedidoAndRps +
         "</SubstituicaoNfse></SubstituirNfseEnvio>";
}

// --- Envelopes --------------------------------------------------------------------------------
enum class Form { Bare, Xml, Escaped, CData };

inline std::string withoutDeclaration(std::string x) {
  // An XML declaration may stand only at the very start of a document, and the envelope brings its
  // own. The test is for a prefix, so a declaration after leading white space is left in place.
  if (x.rfind("<?xml", 0) == 0) x = x.substr(x.find("?>") + 2);
  return x;
}

// 1.x: the message alone in the body, or inside its operation element.
inline std::string envelope1(const std::string& operation, const std::string& message, Form form) {
  std::string m = withoutDeclaration(message);
  // Bare ignores the operation name. Xml nests the message as elements, while Escaped and CData
  // carry it as text inside an xml element. The CData form needs a message without the sequence
  // ]]>, which would end the section early.
  std::string inner = form == Form::Bare      ? m
                      : form == Form::Xml     ? "<" + operation + " xmlns=\"http://www.abrasf.org.br/\">" + m + "</" + operation + ">"
                      : form == Form::Escaped ? "<" + operation + " xmlns=\"http://www.abrasf.org.br/\"><xml>" +
                                                    fb::xml::escapeText(m) + "</xml></" + operation + ">"
                                              : "<" + operation + " xmlns=\"http://www.abrasf.org.br/\"><xml><![CDATA[" + m +
                                                    "]]></xml></" + operation + ">";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoap11 + "\"><soap:Body>" + inner +
         "</soap:Body></soap:Envelope>";
}

// 2.x: the reference form, the message as CDATA (or escaped) in nfseDadosMsg.
inline std::string envelope2(const std::string& operation, const std::string& versao, const std::string& message,
                             bool escaped = false) {
  std::string m = withoutDeclaration(message);
  // The version appears twice in the header, as attribute and as versaoDados, both from the same
  // argument, so they cannot disagree.
  std::string cab = "<cabecalho xmlns=\"" + NS2 + "\" versao=\"" + versao + "\"><versaoDados>" + versao +
                    "</versaoDados></cabecalho>";
  // The operation GerarNfse becomes the element GerarNfseRequest. The header always travels as
  // CDATA; escaped changes the form of the data part alone.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoap11 +
         "\"><soap:Body><" + operation + "Request xmlns=\"http://nfse.abrasf.org.br\"><nfseCabecMsg><![CDATA[" + cab +
         "]]></nfseCabecMsg><nfseDadosMsg>" + (escaped ? fb::xml::escapeText(m) : "<![CDATA[" + m + "]]>") +
         "</nfseDadosMsg></" + operation + "Request></soap:Body></soap:Envelope>";
}

}  // namespace nfserequests
