/*
 * Builds the 2.x SOAP requests from the city's XML templates and reads identifiers and RPS keys
 * back out of what was sent. A MontarXMLEnvio reads its parameters, fills the small fragments,
 * fills the command's own template with them, and passes the result through TratarXmlEntrada to
 * EnveloparSoap. Template values go by position, so the order of each value list must match the
 * template file. After a send, GerarPonteirosRps looks for success in the reply and takes the keys
 * from the request. The synchronous send is the same command as the lot, switched by its
 * "EnvioSincrono" parameter.
 */
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

#include <exception>
#include <memory>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse {

namespace {

const char* const kXPathProtocolo22 = "//*[local-name()=\"Protocolo\"]";
// In a lot, the Rps under ListaRps wraps the declaration, and the declaration holds another Rps
// with the identification. The single message is recognised by that inner Rps alone.
const char* const kXPathListaRps = "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
const char* const kXPathRpsUnico = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/*[local-name()=\"Rps\"]";
// The InfPedidoCancelamento kind of the signing server's element table.
constexpr int kTipoNoPedidoCancelamento = 5;

// A template of the city without its line breaks.
std::string modeloAbrasf22(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // The breaks are removed before any value is filled in, so this step does not touch breaks that
  // belong to a value.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(modeloAbrasf22(aComponente, aNome), aNome, aValores);
}

// The message of a request as the identifiers are read from it: its CDATA markers removed, then
// the escaped content when it is escaped.
std::string mensagemEnvio(const std::string& aXml) { return ExtrairCData(fb::engine::RemoveCData(aXml)); }

}  // namespace

// ---- fragments -------------------------------------------------------------------------------------

std::string MontarFragmentoDocumento(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  // Exactly 14 characters select the CNPJ template, any other length the CPF one. The document
  // must therefore come as bare digits: a CNPJ with its punctuation has 18 characters and would be
  // written as a CPF.
  const std::string nome = aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, aDocumento);
}

std::string MontarIdentificacaoDocumento(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                         const std::string& aDocumento, const std::string& aInscricaoMunicipal) {
  // Stripped a second time because the document fragment is loaded with its own line breaks, which
  // preencher does not remove from values.
  std::string r = TqbkCustomNFSe::RemoverQuebrasDeLinha(
      preencher(aComponente, aModelo, {MontarFragmentoDocumento(aComponente, aDocumento), aInscricaoMunicipal}));
  // The registration is optional in every 2.x identification, never empty: an empty one is left out.
  static const std::string vazia = "<InscricaoMunicipal></InscricaoMunicipal>";
  // The match is literal: it works for a template that writes the element without a prefix and
  // with nothing between the tags.
  if (const auto p = r.find(vazia); p != std::string::npos) r.erase(p, vazia.size());
  return r;
}

std::string MontarPrestadorConsulta(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                    const std::string& aInscricaoMunicipal) {
  return MontarIdentificacaoDocumento(aComponente, "Prestador.xml", aDocumento, aInscricaoMunicipal);
}

// Signs the cancellation request on its own, with the component's certificate. The reference "C1"
// is the identifier MontarXMLEnvio of the cancellation puts into the request as its first value;
// the two must change together.
std::string AssinarPedidoCancelamentoAbrasf22(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoPedidoCancelamento;
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  return assinador.Assinar(aXml, "C1");
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSAbrasf22::TqbkEnviarLoteRPSAbrasf22()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"XML", "EnvioSincrono"},
                               ""}) {}

// Read from the parameter on each call and not kept. Service name, action and kind each ask again,
// so the value has to stay the same until the send is over.
bool TqbkEnviarLoteRPSAbrasf22::EnvioSincrono() {
  return fb::iequals(fb::trim(Parametros().GetValue("EnvioSincrono")), "true");
}

// Service, action and kind switch on the same test, so a request cannot mix the lot service with
// the synchronous action. An override of one of them in a derived class has to keep the three in
// step.
std::string TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico() {
  return EnvioSincrono() ? std::string("GerarNfse") : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName() {
  return EnvioSincrono() ? std::string("GerarNfse") : TqbkEnviarLoteRPSAbrasf::RetornaSoapActionName();
}

int TqbkEnviarLoteRPSAbrasf22::RetornaTipoServico() {
  return EnvioSincrono() ? 8 : TqbkEnviarLoteRPSAbrasf::RetornaTipoServico();
}

// The full path keeps out the other Numero elements, such as the one in an RPS identification.
std::string TqbkEnviarLoteRPSAbrasf22::RetornaXPathNumeroNfseEnvio() {
  return "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";
}

std::string TqbkEnviarLoteRPSAbrasf22::ObterIdentificadorEnvio(const std::string& aXml) {
  // Inside a CDATA section the message is mere text to XPath; with the markers gone its elements
  // can be selected.
  const std::string xml = fb::engine::RemoveCData(aXml);
  std::string id = TextoXPathEnvio(xml, "//*[local-name()=\"NumeroLote\"]");
  // Asked second because the RPS of a lot have a Numero too: asking for it first would identify a
  // lot by something inside it. A single RPS has no NumeroLote and gets here.
  if (id.empty()) id = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  return id;
}

void TqbkEnviarLoteRPSAbrasf22::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                  const std::string& aResposta) {
  // Escaped carriage returns are dropped so that they do not end up in the values read below.
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  std::string valor;
  // A protocol counts when it is present, not blank and not "0". A reply with "0" is then searched
  // for an NFS-e number, and when that is missing too the method returns without writing any
  // pointer file.
  const bool comProtocolo = LerValorXPath(resposta, RetornaXPathProtocolo(), valor) && !fb::trim(valor).empty() &&
                            fb::trim(valor) != "0";
  // Without a protocol, the synchronous answer: the NFS-e itself.
  if (!comProtocolo && !LerValorXPath(resposta, RetornaXPathNumeroNfseEnvio(), valor)) return;
  std::vector<std::string> chaves;
  // The keys come from the request, which holds the full identification of each RPS. They are all
  // collected before the first file is written, so a missing value throws with no pointers made.
  ObterChavesRps(fb::engine::RemoveCData(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

namespace {

// The text of "Cnpj", else of "Cpf", under the CpfCnpj of the selection (its "%s" takes the
// element name); EqbkNFSeException when it has neither.
std::string documentoPrestador(fb::engine::TqbkXPath& aDoc, const std::string& aXPathDocumento) {
  for (const char* elemento : {"Cnpj", "Cpf"})
    if (aDoc.SelectNode(fb::formatMessage(aXPathDocumento, elemento))) return aDoc.GetNode().text();
  throw EqbkNFSeException(
      "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
}

}  // namespace

// Fills aChaves with one key per RPS, replacing what it held. A message of neither shape gives an
// empty list and no error. When a value is missing it throws, and aChaves may already hold the
// keys of the RPS before it.
void ChavesRpsAbrasf2x(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // The selections of one RPS's document and identification values: "%s" takes the element name.
  auto chave = [&](const std::string& aXPathDocumento, const std::string& aXPathIdentificacao) {
    const std::string documento = documentoPrestador(doc, aXPathDocumento);
    std::string valores[3];
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    for (int k = 0; k < 3; ++k) {
      // Number, series and type are all required as elements, because the key is made of them; the
      // check is for presence, and an empty element passes.
      if (!doc.SelectNode(fb::formatMessage(aXPathIdentificacao, nomes[k])))
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = doc.GetNode().text();
    }
    // The argument order is part of the key: document, number, series, type. For number 15, series
    // A, type 1 the call gets the document, "15", "A" and "1".
    aChaves.push_back(fb::engine::ChavePonteiroRps(documento, valores[0], valores[1], valores[2]));
  };
  // The lot has to be tested first. Its declarations match the single-RPS path as well, so with
  // the tests swapped a lot would yield the key of one RPS only.
  if (doc.SelectNodes(kXPathListaRps)) {
    // The count is copied before the loop, since chave makes further selections on the same
    // document object.
    const int quantidade = static_cast<int>(doc.GetNodeList().size());
    for (int i = 1; i <= quantidade; ++i) {
      // XPath positions start at 1, hence the loop bounds. The position is filled in here and the
      // parts with "%s" are appended afterwards, so each formatMessage call meets only its own
      // placeholder.
      const std::string rps = fb::formatMessage(
          "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"][%d]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]", i);
      chave(rps + "/*[local-name()=\"Prestador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]",
            rps + "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]");
    }
  } else if (doc.SelectNodes(kXPathRpsUnico)) {
    // No position is needed: the message holds one declaration, found at any depth.
    const std::string rps = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
    chave(rps + "/*[local-name()=\"Prestador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]",
          rps + "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]");
  }
}

std::string TqbkEnviarLoteRPSAbrasf22::ObterDocumentoPrestador(fb::engine::TqbkXPath& aDoc,
                                                               const std::string& aXPathDocumento) {
  // ChavesRpsAbrasf2x is a free function and calls documentoPrestador directly, so its keys do not
  // pass through this method.
  return documentoPrestador(aDoc, aXPathDocumento);
}

void TqbkEnviarLoteRPSAbrasf22::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  ChavesRpsAbrasf2x(aXml, aChaves);
}

// ---- ConsultarLoteRPS ----------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsAbrasf22::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // Required, and read outside ComoExcecaoNFSe, so the error for a missing protocol does not go
  // through that wrapper.
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string x =
        preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {MontarPrestadorConsulta(aComponente, aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal()),
                   protocolo});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsAbrasf22::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(mensagemEnvio(aXml), kXPathProtocolo22);
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    // The document goes in as a ready Cnpj or Cpf fragment between the type and the municipal
    // registration; the three RPS values are passed as given, without a check.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {numero, serie, tipo, MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()),
                                     aComponente->GetInscricaoMunicipal()});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsAbrasf22::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xml = mensagemEnvio(aXml);
  const std::string numero = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  // Without a number there is no identifier, rather than a bare "--". Number 15, series A and type
  // 1 give "15-A-1".
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, TextoXPathEnvio(xml, "//*[local-name()=\"Serie\"]"),
                           TextoXPathEnvio(xml, "//*[local-name()=\"Tipo\"]"));
}

// ---- ConsultarNFSeServicoPrestado and ConsultarNfseServicoTomado ---------------------------------

TqbkConsultarNFSeAbrasf22::TqbkConsultarNFSeAbrasf22()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "consultarNfseServicoPrestado.xml", 4,
                               std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                                        "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ",
                                                        "IntermediarioIM", "CompetenciaDataInicial",
                                                        "CompetenciaDataFinal", "Pagina"},
                               ""}) {}

// The same query with two more parameters, "ConsulenteCPFCNPJ" and "ConsulenteIM". Their
// registration here is what makes the inherited MontarXMLEnvio read them; it tests for the first
// by name.
TqbkConsultarNFSeServicoTomado::TqbkConsultarNFSeServicoTomado()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSe", "consultar_nfse_", "ConsultarServicoTomado",
                                 "consultarNfseServicoTomado.xml", 8,
                                 std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                                          "TomadorIM", "IntermediarioRazaoSocial",
                                                          "IntermediarioCPFCNPJ", "IntermediarioIM",
                                                          "CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina",
                                                          "ConsulenteCPFCNPJ", "ConsulenteIM"},
                                 ""}) {}

std::string TqbkConsultarNFSeAbrasf22::RetornaDataInicialPadrao() { return "2003-01-01"; }

std::string TqbkConsultarNFSeAbrasf22::RetornaDataFinalPadrao() {
  // One day ahead, so that the whole of today lies inside the period: run on 2024-02-29 it gives
  // "2024-03-01".
  return fb::formatDateTime("yyyy-mm-dd", fb::DateTime::now().addSeconds(24 * 60 * 60));
}

std::string TqbkConsultarNFSeAbrasf22::MontarFiltroPeriodoCompetencia(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aDataInicial,
                                                                      const std::string& aDataFinal) {
  return preencher(aComponente, "PeriodoCompetencia.xml", {aDataInicial, aDataFinal});
}

std::string TqbkConsultarNFSeAbrasf22::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                           const std::string& aInscricaoMunicipal) {
  return MontarIdentificacaoDocumento(aComponente, "Tomador.xml", aCpfCnpj, aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeAbrasf22::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string&,
                                                                 const std::string& aCpfCnpj,
                                                                 const std::string& aInscricaoMunicipal) {
  // The unnamed argument, which MontarXMLEnvio passes empty, is not used: the 2.x fragment
  // identifies the intermediary by document and registration.
  return MontarIdentificacaoDocumento(aComponente, "IntermediarioServico.xml", aCpfCnpj, aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeAbrasf22::MontarConsulente(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                        const std::string& aInscricaoMunicipal) {
  return MontarIdentificacaoDocumento(aComponente, "Consulente.xml", aCpfCnpj, aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeAbrasf22::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(fb::engine::RemoveCData(aXml));
}

std::string TqbkConsultarNFSeAbrasf22::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

std::string TqbkConsultarNFSeAbrasf22::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  TqbkParams& p = Parametros();
  const std::string numero = p.GetValue("NumeroNFSe");
  const std::string dataInicial = p.GetValue("DataInicial"), dataFinal = p.GetValue("DataFinal");
  const std::string competenciaInicial = p.GetValue("CompetenciaDataInicial");
  const std::string competenciaFinal = p.GetValue("CompetenciaDataFinal");
  const std::string intermediarioDocumento = p.GetValue("IntermediarioCPFCNPJ");
  const std::string intermediarioIM = p.GetValue("IntermediarioIM");
  std::string pagina = p.GetValue("Pagina");
  // The query of issued notes does not register these parameters, so their existence is tested
  // before they are read.
  const bool comConsulente = p.Exists("ConsulenteCPFCNPJ");
  const std::string consulenteDocumento = comConsulente ? p.GetValue("ConsulenteCPFCNPJ") : std::string();
  const std::string consulenteIM = comConsulente ? p.GetValue("ConsulenteIM") : std::string();

  // The query names one period (the schema's choice): asking for both would be refused by the
  // city, or answered for one of them silently.
  const bool periodoEmissao = !dataInicial.empty() && !dataFinal.empty();
  const bool periodoCompetencia = !competenciaInicial.empty() && !competenciaFinal.empty();
  // Thrown before the wrapper below, so the caller gets it as a parameter error.
  if (periodoEmissao && periodoCompetencia)
    throw EqbkNFSeCheckParams(
        "Informe o período de emissão (DataInicial e DataFinal) ou o período de competência (CompetenciaDataInicial e "
        "CompetenciaDataFinal) da consulta, não os dois");

  return ComoExcecaoNFSe([&] {
    const std::string consulente =
        consulenteDocumento.empty() ? std::string() : MontarConsulente(aComponente, consulenteDocumento, consulenteIM);
    const std::string cnpj = aComponente->GetCNPJ();
    // Without a CNPJ in the component the provider block is left out and its place in the template
    // stays empty.
    const std::string prestador =
        cnpj.empty() ? std::string() : MontarPrestadorConsulta(aComponente, cnpj, aComponente->GetInscricaoMunicipal());
    // The number does not replace the period: a query by number alone still carries the default
    // issue period.
    const std::string filtroNumero = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, numero);
    // Exactly one of the two gets filled, the other goes to the template as an empty string.
    std::string emissao, competencia;
    if (periodoCompetencia)
      competencia = MontarFiltroPeriodoCompetencia(aComponente, competenciaInicial, competenciaFinal);
    else if (periodoEmissao)
      emissao = MontarFiltroPeriodoEmissao(aComponente, dataInicial, dataFinal);
    else
      emissao = MontarFiltroPeriodoEmissao(aComponente, RetornaDataInicialPadrao(), RetornaDataFinalPadrao());
    const std::string intermediario =
        intermediarioDocumento.empty()
            ? std::string()
            : MontarFiltroIntermediario(aComponente, std::string(), intermediarioDocumento, intermediarioIM);
    // A blank page becomes "1"; any other text is sent as given.
    if (fb::trim(pagina).empty()) {
      pagina.clear();  // (an assignment of "1" here trips a false -Wrestrict of GCC 12)
      pagina.push_back('1');
    }
    const std::string tomador;  // a taker filter is the municipal providers' own
    // Empty filters keep their place in the list, since the template counts positions. With a
    // consulting party there are eight values and the provider moves behind the periods; without
    // one there are seven and the provider comes first.
    const std::vector<std::string> valores =
        consulente.empty()
            ? std::vector<std::string>{prestador, filtroNumero, emissao, competencia, tomador, intermediario, pagina}
            : std::vector<std::string>{consulente, filtroNumero, emissao, competencia, prestador, tomador,
                                       intermediario, pagina};
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), valores);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelarNFSeAbrasf22::TqbkCancelarNFSeAbrasf22()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento",
                                                       "Extras"},
                              ""}) {}

std::string TqbkCancelarNFSeAbrasf22::RetornaCodigoCancelamentoPadrao() { return "1"; }

std::string TqbkCancelarNFSeAbrasf22::AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return AssinarPedidoCancelamentoAbrasf22(aComponente, aXml);
}

// The template of the 2.x cancellation takes one value, the signed request. The list must have as
// many items as the template has places.
std::vector<std::string> TqbkCancelarNFSeAbrasf22::ValoresCancelarNfse(TqbkCustomNFSe*,
                                                                       const std::string& aPedidoAssinado) {
  return {aPedidoAssinado};
}

std::string TqbkCancelarNFSeAbrasf22::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(fb::engine::RemoveCData(aXml));
}

std::string TqbkCancelarNFSeAbrasf22::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

std::string TqbkCancelarNFSeAbrasf22::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  // Number and code are required and read outside the try, so a missing one is reported with its
  // own exception type and not rewrapped below.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  std::string municipioExtras;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  municipioExtras = fb::trim(municipioExtras);
  try {
    // The municipality is taken from "CodigoMunicipioIBGE", then from the Extras, then from the
    // component. The component is asked only when both are empty, and inside the try, so its
    // failure is reported as an EqbkNFSeException.
    if (municipio.empty()) municipio = municipioExtras;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // "0" stands for the default code: "0" or " 0 " becomes "1" here, while any other code is sent
    // unchanged.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The request is completed before it is signed, and "C1" is the identifier the signature
    // refers to.
    const std::string pedido = preencher(aComponente, "CancelarNfseEnvio.xml",
                                         {"C1", numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo});
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    // The signed text is a value here, and preencher strips breaks from the template only, so the
    // signature still fits its content.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), ValoresCancelarNfse(aComponente, assinado));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  } catch (const EqbkNFSeSignatureException&) {
    throw;  // the signing server's failure as it came
  } catch (const std::exception& e) {
    // Only the message text is carried over; the original type ends here.
    throw EqbkNFSeException(e.what());
  }
}

}  // namespace fb::nfse
