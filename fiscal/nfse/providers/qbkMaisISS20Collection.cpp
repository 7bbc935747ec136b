/*
 * Adapts the MaisISS commands to the cities that need a different cancellation, lot query, content
 * extraction and asynchronous send. The cancellation keeps the inherited credential reading and
 * the shared template and signing routines, but fills a longer list of values. The lot query
 * checks a key of the city before it hands over to the inherited query, and the asynchronous send
 * ends in an exception.
 */
#include "fiscal/nfse/providers/qbkMaisISS20Collection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::maisiss20 {

namespace {

std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return maisiss::PreencherModeloMaisISS(aComponente, aNome, aValores);
}

std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

}  // namespace

TqbkLinhasColecao LinhasMaisISS20() {
  // Each of these names is already in LinhasMaisISS, so RegisterItems has to run the MaisISS
  // registration before adding them.
  return {
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMaisIss20>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentMaisIss20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeMaisIss20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeMaisIss20>(), true},
  };
}

void TqbkMaisISS20Collection::RegisterItems() {
  maisiss::TqbkMaisISSCollection::RegisterItems();
  AdicionarLinhas(LinhasMaisISS20());
}

std::string TqbkCancelarNFSeMaisIss20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string chaveNota, chaveAcesso, senha;
  Parametros().GetValueChecked("ChaveNota", true, chaveNota, std::string());
  LerCredenciais(chaveAcesso, senha);
  const std::string codigo =
      maisiss::TqbkUtilsMaisIss::ObterCodigoCancelamentoMaisISS(Parametros().GetValue("Extras"));
  return ComoExcecaoNFSe([&] {
    const std::string requerente = maisiss::MontarIdentificacaoRequerenteMaisISS(aComponente, senha);
    const std::string im =
        preencher(aComponente, "InscricaoMunicipal.xml", {texto(aComponente->GetInscricaoMunicipal())});
    const std::string codigoXml = preencher(aComponente, "CodigoCancelamento.xml", {texto(codigo)});
    // Values fill the template by position. Requester, document, registration and code are
    // finished XML and go in as they are; the others pass through texto.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {requerente, texto(chaveNota), maisiss::MontarCpfCnpjMaisISS(aComponente), im,
                                     texto(aComponente->ObterCodigoIBGE()), texto(chaveAcesso), codigoXml});
    return maisiss::AssinarRequisicaoMaisISS(aComponente, TratarXmlEntrada(aComponente, x), maisiss::kTipoNoWsSecurity);
  });
}

void TqbkConsultarLote_ProxyNFSeMaisIss20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Only the exact text "0" switches the query off; any other value, an empty one included, lets
  // it run.
  if (LerChaveCidade(aComponente, "ConsultarLoteHabilitado") == "0")
    throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
  maisiss::TqbkConsultarLoteRpsMaisIss::InternalExecute(aComponente);
}

void TqbkEnviar_ProxyNFSeMaisIss20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

}  // namespace fb::nfse::maisiss20
