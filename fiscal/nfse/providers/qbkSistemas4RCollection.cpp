/*
 * Adapts the ABRASF 1.x command set to a service that takes ABRASF 2.x declarations and issues
 * synchronously. RegisterItems lays the provider's rows over the base ones, and the commands are
 * then reached by their aliases. Generation needs a flag in the Extras and a single RPS, signing
 * aims the 2.x signer at the Rps inside each declaration, and sending derives a pointer key from
 * each declaration. GerarRegisterXml goes the other way: from a note's key to the logged request,
 * and from there to the matching declaration. Operations the provider lacks throw before any base
 * code runs.
 */
#include "fiscal/nfse/providers/qbkSistemas4RCollection.h"

#include <exception>
#include <functional>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::sistemas4r {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The inner Rps of each declaration: the element the city's schema gives an Id to sign.
const char* const kRpsDaDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/*[local-name()=\"Rps\"]";

// The RPS signatures go into the outer Rps, after the declaration (where the schema has them);
// the lot's, with no node path, after LoteRps.
class TqbkQuoinSistemas4R : public TqbkQuoin {
 protected:
  void ConfigurarServidor() override {
    TqbkQuoin::ConfigurarServidor();
    // TipoNo 0 is the RPS pass, the value RetornaTipoNoRps gives. The signed node is itself an
    // Rps, and the ancestor axis leaves the node itself out, so [1] picks the nearest Rps above
    // it, the outer one. In the other pass the path is set empty rather than left as it was.
    Assinador().SetCaminhoNo(TipoNo == 0 ? "ancestor::*[local-name()='Rps'][1]" : "");
  }
};

std::string semQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The first element of local name aNome below aNo (aNo itself excluded); null when none.
fb::xml::Node primeiro(const fb::xml::Node& aNo, const std::string& aNome) {
  // Depth first: a child's whole subtree is searched before its next sibling, so a nested match in
  // an early child wins over a direct child further on. Callers that need a direct child walk the
  // siblings themselves.
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) {
    if (f.type() != fb::xml::NodeType::Element) continue;
    if (f.localName() == aNome) return f;
    if (fb::xml::Node d = primeiro(f, aNome)) return d;
  }
  // A null node tests false, which is how the callers tell that the element is absent.
  return {};
}

}  // namespace

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSistemas4R() {
  // The ConsultarNota_ViaProxy row keeps the shared ABRASF proxy: its refusal comes from the
  // ConsultarNFSe row, which that proxy goes through. Giving that row a working query would open
  // the proxy as well.
  return {
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSistemas4R>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSistemas4R>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSistemas4R>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSistemas4R>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSistemas4R>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSistemas4R>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSistemas4R>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSistemas4R>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlSistemas4R>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSistemas4R>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
  };
}

void TqbkSistemas4RCollection::RegisterItems() {
  // The ABRASF rows go in first because the provider's rows replace them by alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSistemas4R());
}

// ---- commands ----------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeSistemas4R::InternalExecute(TqbkCustomNFSe* aComponente) {
  // A plain text search in the Extras, made before the base generation starts. Empty Extras find
  // nothing and are refused too, so the synchronous mode must be asked for explicitly.
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") == std::string::npos)
    throw EqbkNFSeEnvioAssincronoInexistente("Geração de Xml Assíncrono não suportado pelo padrão Sistemas4R.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeSistemas4R::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // Runs after the base has read the file, because GetArquivoTx2 is the text that reading leaves
  // behind; checked earlier, there would be nothing to count.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão Sistemas4R não aceita inclusão em lote.");
}

std::string TqbkCancelarNFSeSistemas4R::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // The parameters are read outside the ComoExcecaoNFSe block, so the exception for a missing
  // NumeroNFSe leaves here as it was thrown.
  std::string ibge = aComponente->ObterCodigoIBGE();
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // Only the comparison is trimmed: "0" and " 0 " both become "1", while any other code, an empty
  // one included, goes into the template as given.
  if (fb::trim(codigo) == "0") codigo = "1";
  return ComoExcecaoNFSe([&] {
    if (ibge.empty()) ibge = "0";
    std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        semQuebras(aComponente, "CancelarNfse.xml"), "CancelarNfse.xml", numero, aComponente->GetCNPJ(),
        aComponente->GetInscricaoMunicipal(), ibge, codigo);
    // Line breaks are taken out before signing. Done afterwards, the removal could change the
    // signed content, and the digest would no longer match.
    pedido = AssinarPedidoCancelamentoAbrasf22(aComponente, TqbkCustomNFSe::RemoverQuebrasDeLinha(pedido));
    // Signed, the order becomes the text of the service's operation, inside the city's own
    // envelope (EnveloparSoap keeps a text that already is one).
    const char* const operacao = "CancelarNfseOperacao.xml";
    const std::string chamada =
        TqbkCustomNFSe::PreencherTemplate(semQuebras(aComponente, operacao), operacao, pedido);
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(semQuebras(aComponente, "envelope_soap.xml"), "envelope_soap.xml", chamada);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkEnviarLoteRPSSistemas4R::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The caller's list is emptied first, so a request without declarations gives no keys and no
  // error. A declaration with an incomplete key throws, and the keys of the ones before it are
  // then already in the list.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]")) return;
  // Each RPS's values are read under its own node.
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    // The Cnpj is looked for below Prestador and not in the whole declaration, which can hold
    // others, such as the service taker's. A missing Prestador ends in the same error as a missing
    // Cnpj.
    const fb::xml::Node prestador = primeiro(rps, "Prestador");
    const fb::xml::Node cnpj = prestador ? primeiro(prestador, "Cnpj") : fb::xml::Node();
    if (!cnpj)
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    const fb::xml::Node identificacao = primeiro(rps, "IdentificacaoRps");
    std::string valores[3];
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    for (int k = 0; k < 3; ++k) {
      fb::xml::Node valor;
      // Only direct children of IdentificacaoRps count, and the first of each name is taken.
      // Without an IdentificacaoRps nothing is found, so the error names "Numero", the first of
      // the three. An element that is there but empty passes with an empty text.
      if (identificacao)
        for (fb::xml::Node f = identificacao.firstChild(); f && !valor; f = f.nextSibling())
          if (f.type() == fb::xml::NodeType::Element && f.localName() == nomes[k]) valor = f;
      if (!valor)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = valor.text();
    }
    aChaves.push_back(fb::engine::ChavePonteiroRps(cnpj.text(), valores[0], valores[1], valores[2]));
  }
}

void TqbkEnviar_ProxyNFSeSistemas4R::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão");
}

std::string TqbkRetornaStringQuebraDeLinhaSistemas4R::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

void TqbkConsultarNFSeSistemas4R::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeSistemas4R::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the base command, so in homologation the lot query is never started.
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível no ambiente de homologação.");
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkCorrigeXmlSistemas4R::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common item's step and not that of the ABRASF correction it derives from, so that
  // correction does not run: the only change made to the text is TratarCaracteres.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSistemas4R::ComandoNodeNfse() { return "//*[local-name()=\"CompNfse\"]"; }

std::string TqbkGerarRegisterXmlNFSeSistemas4R::ComandoNodeRps() {
  // Only an Rps directly under ListaRps is selected. Each declaration holds another Rps inside it,
  // and a looser "//Rps" would count the same RPS twice.
  return "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
}

std::string TqbkGerarRegisterXmlNFSeSistemas4R::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

bool TqbkGerarRegisterXmlNFSeSistemas4R::CompararChaveRps(const fb::xml::Node& aNo, const std::string&,
                                                          const std::string& aNumero, const std::string& aSerie,
                                                          const std::string& aTipo) {
  if (!aNo) return false;
  const fb::xml::Node identificacao = primeiro(aNo, "IdentificacaoRps");
  if (!identificacao) return false;
  const std::pair<const char*, const std::string*> chave[3] = {{"Numero", &aNumero}, {"Serie", &aSerie}, {"Tipo", &aTipo}};
  // All three values must match as text. The document's value is trimmed and the one asked for is
  // not, and there is no numeric comparison: "001" in the log does not match "1".
  for (const auto& [nome, valor] : chave) {
    const fb::xml::Node no = primeiro(identificacao, nome);
    if (!no || fb::trim(no.text()) != *valor) return false;
  }
  return true;
}

std::string TqbkGerarRegisterXmlNFSeSistemas4R::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                       const std::string& aNumero,
                                                                       const std::string& aSerie,
                                                                       const std::string& aTipo) {
  // In the log the message travels as CDATA, which XPath sees as plain text; until it is taken
  // out, no declaration can be selected.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(ExtrairCData(aLog), aCnpj, aNumero, aSerie, aTipo);
}

std::string TqbkGerarRegisterXmlNFSeSistemas4R::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                           const std::string& aNumero,
                                                                           const std::string& aSerie,
                                                                           const std::string& aTipo,
                                                                           TqbkCustomNFSe* aComponente,
                                                                           const std::string& aRpsLogEnvio) {
  // A key with a part missing cannot identify one RPS, so it gives an empty result and not an
  // error. After that, a log handed in by the caller is used first and needs no CNPJ.
  if (aNumero.empty() || aSerie.empty() || aTipo.empty()) return {};
  try {
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, aSerie, aTipo);
    // Without a CNPJ there is no pointer key to look the log up by.
    if (aCnpj.empty()) return {};
    // The pointer file gives the name of the log, and LogsLidos gives its text. An empty name or a
    // null text means there is no log to search, and the result is empty.
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, aSerie, aTipo) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Already the type the callers get, so it passes unwrapped; other standard exceptions are
    // turned into it with only their message kept.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// ---- AssinarXML_ViaProxy ---------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSistemas4R::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base configuration so that this path is the one that stays. RetornaXPathIdRps
  // builds on the same constant: the element signed and the Id referred to must belong to the same
  // node.
  aAssinador->XPathNoRps = kRpsDaDeclaracao;
}

std::string TqbkAssinar_ProxyNFSeSistemas4R::RetornaXPathIdRps() { return std::string(kRpsDaDeclaracao) + "/@Id"; }

std::unique_ptr<TqbkQuoin> TqbkAssinar_ProxyNFSeSistemas4R::CriarAssinador() {
  // The subclass is needed because the place of the signature depends on the pass, which it tells
  // apart by TipoNo when the signer is configured.
  return std::make_unique<TqbkQuoinSistemas4R>();
}

}  // namespace fb::nfse::sistemas4r
