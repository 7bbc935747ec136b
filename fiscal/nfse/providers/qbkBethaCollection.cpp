/*
 * Adds the Betha rows to the ABRASF set and adapts single steps of the inherited commands, mostly
 * by changing a value or a text and then calling the base. For printing, replies are reshaped so
 * that each note can be selected by its index and copied out. The cancellation settles which
 * municipality code to send, working with a "0" that stands for no code and that the proxy also
 * returns. The lot send through the proxy checks, escapes and wraps in that order, and the
 * synchronous send ends in an exception.
 */
#include "fiscal/nfse/providers/qbkBethaCollection.h"

#include <string_view>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"

namespace fb::nfse::betha {

namespace {

// The note's first OutrasInformacoes as a CDATA section of its content as written.
std::string outrasInformacoesEmCData(const std::string& aXml) {
  // The tags are matched literally, so an element with attributes, a prefix or the self-closed
  // form is not found and the note is returned unchanged.
  static constexpr std::string_view kAbre = "<OutrasInformacoes>", kFecha = "</OutrasInformacoes>";
  const std::size_t abre = aXml.find(kAbre);
  if (abre == std::string::npos) return aXml;
  const std::size_t fecha = aXml.find(kFecha, abre + kAbre.size());
  if (fecha == std::string::npos) return aXml;
  // Copied without unescaping: inside CDATA an entity reads as the characters it is written with,
  // not as the character it stands for.
  const std::string conteudo = aXml.substr(abre + kAbre.size(), fecha - abre - kAbre.size());
  std::string r = aXml;
  r.replace(abre, fecha + kFecha.size() - abre, std::string(kAbre) + "<![CDATA[" + conteudo + "]]>" + std::string(kFecha));
  return r;
}

// The test is exact: "00" or a blank space counts as a code.
bool vazioOuZero(const std::string& aValor) { return aValor.empty() || aValor == "0"; }

}  // namespace

std::string LinkDoTexto(const std::string& aTexto) {
  // The space in front is part of the search, so a text that starts with its link finds no match
  // here and is returned whole. Otherwise the result runs from the scheme to the end of the text,
  // including any words after the link. An http link is preferred even when an https one comes
  // earlier.
  std::size_t p = aTexto.find(" http://");
  if (p == std::string::npos) p = aTexto.find(" https://");
  return p == std::string::npos ? aTexto : aTexto.substr(p + 1);
}

TqbkLinhasColecao LinhasBetha() {
  return {
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeBetha>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeBetha>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaBetha>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoBetha>(), false},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsBetha>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeBetha>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSeporRPSBetha>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeBetha>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeBetha>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeBetha>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinBetha>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeBetha>(), true},
  };
}

void TqbkBethaCollection::RegisterItems() {
  // The ABRASF rows must already be there when the rows of this collection are added after them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasBetha());
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeBetha::ComandoNodeNfse() { return "//*[local-name()=\"ComplNfse\"]"; }

std::string TqbkGerarRegisterXmlNFSeBetha::NormalizarInfNfse(const std::string& aXml) {
  // Looks for the bare tag in any case; one with attributes does not match and the reply stays as
  // it is. The wrapping supplies the ComplNfse element that ComandoNodeNfse selects.
  if (fb::ifind(aXml, "<InfNfse>") == std::string::npos) return aXml;
  return SubstituirSemCaixa(SubstituirSemCaixa(aXml, "<InfNfse>", "<ComplNfse><Nfse><InfNfse>"), "</InfNfse>",
                            "</InfNfse></Nfse></ComplNfse>");
}

void TqbkGerarRegisterXmlNFSeBetha::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // An index with no note behind it raises an exception, so nothing is added to the text for it.
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // Namespaces are dealt with before the CDATA step, which finds OutrasInformacoes by its literal
  // tag.
  const std::string nota = ElementoSemNamespaces(aSelecao.GetNode());
  AdicionarTexto("<Nfse>" + outrasInformacoesEmCData(nota) + "</Nfse>");
}

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeBetha::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The caller's value is kept apart from the code in use because it has to be put back at the
  // end.
  const std::string dado = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = dado;
  try {
    if (aComponente->GetAmbiente() == akHomologacao) {
      // In homologation a code configured for the city wins even over one the caller gave. With no
      // such key the default "0" leaves the caller's code in place, and an empty one becomes "0".
      // In production the caller's code wins, and empty or "0" becomes the city's IBGE code.
      const std::string homologacao = LerChaveCidade(aComponente, kChaveCodigoHomologacao, "0");
      if (homologacao != "0") codigo = homologacao;
      else if (vazioOuZero(codigo)) codigo = "0";
    } else if (vazioOuZero(codigo)) {
      codigo = aComponente->ObterCodigoIBGE();
    }
  } catch (const EqbkNFSeException&) {
    // An exception of this family leaves with its own type; other standard ones are turned into
    // EqbkNFSeException, keeping just their message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
  // The code of this run only: the parameter is the caller's again afterwards.
  struct Restaurar {
    // A reference to the command's own parameters. The destructor runs once the base has built its
    // message, and also when the base throws.
    TqbkParams& p;
    std::string valor;
    ~Restaurar() { p.SetValue("CodigoMunicipioIBGE", valor); }
  } restaurar{Parametros(), dado};
  // The chosen code travels to the base through the parameter, so it must be set before the call;
  // the restoring object already exists by then.
  Parametros().SetValue("CodigoMunicipioIBGE", codigo);
  return TqbkCancelarNFSeAbrasf::MontarXMLEnvio(aComponente);
}

// ---- the query of notes ---------------------------------------------------------------------------

std::string TqbkConsultarNFSeBetha::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                        const std::string& aInscricaoMunicipal) {
  // A document of exactly 11 digits goes as Cpf; any other text goes as Cnpj, as received.
  const bool cpf = aCpfCnpj.size() == 11 && fb::onlyDigits(aCpfCnpj) == aCpfCnpj;
  const std::string documento = (cpf ? "<Cpf>" : "<Cnpj>") + aCpfCnpj + (cpf ? "</Cpf>" : "</Cnpj>");
  // Line breaks are taken out of the template before it is filled, so the values themselves are
  // not altered.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate("Tomador.xml")),
                                           "Tomador.xml", documento, aInscricaoMunicipal);
}

// ---- the link --------------------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoBetha::ObterLinkImpressao(const std::string& aXml) {
  // The base finds the text that carries the link; LinkDoTexto then cuts off the words in front of
  // it.
  return LinkDoTexto(betha20::TqbkObterLinkImpressaoBetha20::ObterLinkImpressao(aXml));
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeBetha::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls TqbkCollectionItem directly, so the parent's synchronous send never starts; the
  // exception that follows is the command's normal outcome.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

std::string TqbkCancelarNota_ProxyNFSeBetha::ObterCodigoMunicipioIBGE(TqbkCustomNFSe*) {
  const std::string chave = Parametros().GetValue("ChaveNota");
  std::string codigo;
  // The form of the key decides the source: with a "_" the code comes from the key alone, and
  // Extras is not consulted even if that part is blank.
  if (chave.find('_') != std::string::npos) {
    codigo = ObterValorChave(1);
  } else {
    std::string extras = Parametros().GetValue("Extras");
    LerParametroExtra(extras, "CodigoMunicipioIBGE", false, codigo);
  }
  // The "0" matches what MontarXMLEnvio of the cancellation takes as no code, which in production
  // it replaces with the city's IBGE code.
  return fb::trim(codigo).empty() ? std::string("0") : codigo;
}

std::string TqbkEnviar_ProxyNFSeBetha::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string xml = aXml;
  // The check needs the lot as real XML, so it comes before the escaping, which turns the markup
  // into plain text for the wrapper.
  if (aComponente->GetValidarEsquemaAntesEnvio()) {
    std::string erros;
    fb::engine::ValidateSchema(xml, kNamespaceBetha, ResolverCaminho(aComponente->GetDiretorioEsquemas()),
                               aComponente->GetCidade(), kEsquemaLote, erros);
  }
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

void TqbkAssinar_ProxyNFSe_QuoinBetha::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base goes first so that the two settings below have the last word.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->RemoverAcentos = true;
  aAssinador->ModoAssinatura2 = 3;
}

void TqbkConsultarLote_ProxyNFSeBetha::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                              std::string& aTipo, std::string& aSituacao) {
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  std::string codigo;
  // Refines the base's result: the code is read just for a "ListaErros" reply, and " E92 " also
  // matches after trimming. The type stays "ListaErros"; the situation alone becomes "2".
  if (aTipo == "ListaErros" && LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo) && fb::trim(codigo) == "E92")
    aSituacao = "2";
}

}  // namespace fb::nfse::betha
