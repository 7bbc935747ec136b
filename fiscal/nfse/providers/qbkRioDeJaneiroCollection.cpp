/*
 * Plugs this city's commands into the inherited ABRASF set: the base rows are registered first,
 * then the city's rows go on top. Signing cleans the XML, stores it back in the command's
 * parameter and lets the Quoin base sign it. The print register finds an RPS in a request log by
 * choosing between the text as it stands and its CDATA content. Synchronous sending ends in an
 * exception.
 */
#include "fiscal/nfse/providers/qbkRioDeJaneiroCollection.h"

#include <exception>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"

namespace fb::nfse::riodejaneiro {

TqbkLinhasColecao LinhasRioDeJaneiro() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaRioDeJaneiro>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_RioDeJaneiro>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeRioDeJaneiro>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSRioDeJaneiro>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeRioDeJaneiro>(), true},
  };
}

void TqbkRioDeJaneiroCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasRioDeJaneiro());
}

void TqbkAssinar_ProxyNFSe_RioDeJaneiro::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // The virtual call reaches the override below, so the flag makes no difference here. A failure
    // of the treatment surfaces as a signature error with the same text.
    xml = TratarCaracteres(xml, true);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
  // The inherited execution receives just the component, so the cleaned text has to travel in the
  // "XML" parameter.
  Parametros().SetValue("XML", xml);
  TqbkAssinar_ProxyNFSe_Quoin::InternalExecute(aComponente);
}

std::string TqbkAssinar_ProxyNFSe_RioDeJaneiro::TratarCaracteres(const std::string& aXml, bool) {
  return TqbkAssinar_ProxyNFSe_Quoin::TratarCaracteres(aXml, true);
}

void TqbkAssinar_ProxyNFSe_RioDeJaneiro::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base has configured the signer, so it replaces whatever value the base chose.
  aAssinador->RemoverAcentos = true;
}

std::string TqbkGerarRegisterXmlNFSeRioDeJaneiro::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                         const std::string& aNumero,
                                                                         const std::string& aSerie,
                                                                         const std::string& aTipo) {
  if (fb::ifind(aLog, "<Discriminacao>") != std::string::npos && fb::ifind(aLog, "<![CDATA[") == std::string::npos)
    return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, aCnpj, aNumero, aSerie, aTipo);
  const std::string extraido = ExtrairCData(aLog);
  // An unchanged result means a second search would only repeat the final one. An exception or an
  // empty result on the extracted text falls through to the whole log, while errors of that last
  // search reach the caller.
  if (extraido != aLog) {
    try {
      std::string rps = TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(extraido, aCnpj, aNumero, aSerie, aTipo);
      if (!rps.empty()) return rps;
    } catch (const std::exception&) {
      // Not a message of its own (a CDATA text of the message): the log is read whole below.
    }
  }
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, aCnpj, aNumero, aSerie, aTipo);
}

void TqbkEnviarSincrono_ProxyNFSeRioDeJaneiro::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

}  // namespace fb::nfse::riodejaneiro
