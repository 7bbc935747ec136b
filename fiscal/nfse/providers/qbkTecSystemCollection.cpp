/*
 * Adapts the METROPOLIS commands to a city that wants whole documents signed under an empty
 * reference. The signing proxy and the cancellation both go through AssinarXmlTecSystem and differ
 * in the kind of node they pass. The lot query's reply is repaired first and, when the header is
 * asked for, wrapped with its type, situation and notes. Three proxies only refuse the operation.
 */
#include "fiscal/nfse/providers/qbkTecSystemCollection.h"

#include <exception>
#include <memory>
#include <string>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkEReceitaCollection.h"

namespace fb::nfse::tecsystem {

namespace {

const char* const kIndisponivel = "Essa operação não é suportada para esta cidade.";

// Tells whether the path finds at least one node. Text that cannot be parsed counts as not having
// it, so the caller can classify a reply without handling parse errors.
bool temNo(const std::string& aXml, const std::string& aXPath) {
  fb::engine::TqbkXPath doc;
  try {
    doc.LoadXML(aXml);
  } catch (const std::exception&) {
    return false;
  }
  return doc.SelectNodes(aXPath) && !doc.GetNodeList().empty();
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasTecSystem() {
  // The last row takes the ABRASF 2.x cancellation proxy itself, not a class of this namespace.
  return {
      {"CancelarNFSe", Comando<TqbkCancelarNFSeTecSystem>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaTecSystem>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinTecSystem>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeTecSystem>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeTecSystem>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeTecSystem>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeTecSystem>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf22>(), true},
  };
}

void TqbkTecSystemCollection::RegisterItems() {
  // The METROPOLIS rows must be in place before these are added, since these replace rows with the
  // same alias.
  metropolis::TqbkMetropolisCollection::RegisterItems();
  AdicionarLinhas(LinhasTecSystem());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string AssinarXmlTecSystem(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo) {
  // A new signer for each call keeps these settings away from other signatures, and the unique_ptr
  // releases it even when Assinar throws.
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TipoNo = aTipoNo;
  assinador->ModoAssinatura2 = 1;
  assinador->ModoAssinatura = 0;
  return assinador->Assinar(aXml, "vazio");
}

std::string RepararRetornoLoteTecSystem(const std::string& aResposta) {
  // A SOAP fault goes back untouched, envelope included, so the fault elements are still there for
  // whoever reads the reply. The search ignores case.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  // The same repair as EReceita's replies: the bare ampersands escaped, the texts' references
  // kept, an "<" or ">" the authority escaped twice read once.
  return ereceita::CorrigirEntidadesEReceita(
      TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta)));
}

std::string TqbkRetornaStringQuebraDeLinhaTecSystem::RetornaQuebraDeLinhaPadrao() { return "&lt;BR&gt;"; }

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeTecSystem::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The parameters are read outside ComoExcecaoNFSe, so an error in them leaves as it was thrown;
  // only the building, signing and wrapping below run inside it.
  const metropolis::TqbkValoresCancelamento v = metropolis::LerValoresCancelamento(*this, aComponente);
  return ComoExcecaoNFSe([&] {
    const char* const nomePedido = "CancelarNfse.xml";
    // Line breaks are taken out of the template before signing, because changing the text
    // afterwards would no longer match the signature's digest. The values fill the template by
    // position: number, document, registration, municipality, code.
    const std::string pedido =
        TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nomePedido)),
                                          nomePedido, v.numero, v.documento, v.inscricao, v.ibge, v.codigo);
    // The order is signed while it is still a document of its own, since the empty reference
    // covers the whole document. Only then is it placed in the header template.
    const std::string assinado = AssinarXmlTecSystem(aComponente, pedido, 12);
    const char* const nomeCabecalho = "CabecalhoCancelamentoNFSe.xml";
    const std::string requisicao =
        TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nomeCabecalho), nomeCabecalho, assinado);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, requisicao));
  });
}

std::string TqbkCancelarNFSeTecSystem::RetornaCodigoCancelamentoPadrao() { return "1"; }

// ---- the proxies ------------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSe_QuoinTecSystem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Read before the try block, so a problem with the parameter itself is not reported as a
  // signature failure.
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    SetResponse(AssinarXmlTecSystem(aComponente, xml, 27));
  } catch (const std::exception& e) {
    // Only the message of the original exception survives; callers have one type to catch for
    // signing errors.
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkEnviarSincrono_ProxyNFSeTecSystem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException(kIndisponivel);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeTecSystem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException(kIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeTecSystem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException(kIndisponivel);
}

std::string TqbkConsultarLote_ProxyNFSeTecSystem::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  // The repair comes before the header test, so callers get the repaired text with or without the
  // header.
  const std::string resposta = RepararRetornoLoteTecSystem(aResposta);
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return resposta;
  // Only the root element is kept, because the text is nested inside ConsultaLote below and an XML
  // declaration may not appear there.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, resposta));
  const std::string notas = MontarListaNotas(aComponente, xml);
  // The order of the tests matters: a reply holding both a note number and an error code is
  // reported as "LoteNotas". With neither, as for a lot that has no result yet, the type is
  // "undefined".
  const std::string tipo = temNo(xml, RetornaXPathNumeroNfseLote()) ? "LoteNotas"
                           : temNo(xml, RetornaXPathCodigoErro())   ? "ListaErros"
                                                                    : "undefined";
  // Starts empty, so the SituacaoLote element is still written when no situation is obtained.
  std::string situacao;
  ObterSituacaoLote(aComponente, xml, situacao);
  // The type and the situation are plain text and get escaped. The notes and the reply are already
  // markup and go in as they are; escaping them would turn their elements into text.
  return "<ConsultarLote><Header><TipoRetorno>" + fb::engine::EscaparXml(tipo) + "</TipoRetorno><SituacaoLote>" +
         fb::engine::EscaparXml(situacao) + "</SituacaoLote>" + notas + "</Header><ConsultaLote>" + xml +
         "</ConsultaLote></ConsultarLote>";
}

}  // namespace fb::nfse::tecsystem
