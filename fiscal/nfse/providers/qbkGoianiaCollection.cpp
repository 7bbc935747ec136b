/*
 * Generates an NFS-e synchronously from one RPS, queries it by RPS and builds its print link for
 * Goiânia, and refuses the operations the city does not offer. The proxies hand the XML to
 * EnviarLoteRPS through its parameters; "EnvioSincrono" is state shared between them and decides
 * whether that command puts on the GerarNfse.xml wrapper. The city has no homologation service, so
 * the sending and the query call RecusarHomologacao before a request is built. Printing goes
 * through a page of the city: the link comes from three values of the note, and the PDF command
 * fetches that page and passes on its HTML.
 */
#include "fiscal/nfse/providers/qbkGoianiaCollection.h"

#include <memory>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "platform/nfse/NFSeBramble.h"

namespace fb::nfse::goiania {

namespace {

const char* const kNaoSuportada =
    "Operação não suportada para esse município. Operações disponíveis: Geração síncrona de NFS-e e Consulta "
    "síncrona de NFS-e por RPS";
// Numero is tied to its parent because the note and the RPS each have an element of that name.
const char* const kXPathNumeroRps = "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
// Only the outer Rps, the one holding the declaration, carries a whole RPS.
const char* const kXPathRpsDeclaracao = "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]";
const char* const kXPathCompNfse = "//*[local-name()=\"CompNfse\"]";

std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // The line breaks are taken out before the template is filled, so those inside a value put into
  // it are left alone.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

std::string Preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::string& aValor) {
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, aNome), aNome, aValor);
}

// Case and surrounding blanks do not count, so " TRUE " is synchronous; an empty value or any
// other text is not.
bool Sincrono(const std::string& aValor) { return fb::iequals(fb::trim(aValor), "true"); }

// The text of the first node the XPath selects in the document, or EqbkNFSeException aMensagem.
std::string ValorObrigatorio(const std::string& aXml, const std::string& aXPath, const char* aMensagem) {
  std::string valor;
  // The message is for a missing node. One that exists but is empty comes back as an empty string
  // and raises nothing.
  if (!LerValorXPath(aXml, aXPath, valor)) throw EqbkNFSeException(aMensagem);
  return valor;
}

// Every occurrence of the path aCaminho given the host in front, but for one that has it already.
std::string Absoluto(const std::string& aTexto, const std::string& aCaminho, const std::string& aHost) {
  std::string r;
  // de marks where the text not yet copied to r begins; each match copies what stands before it
  // and moves de past the path.
  std::size_t de = 0;
  for (std::size_t p = aTexto.find(aCaminho); p != std::string::npos; p = aTexto.find(aCaminho, p + aCaminho.size())) {
    r.append(aTexto, de, p - de);
    // When p is smaller than the host's length there is no room for the host before the path, and
    // the subtraction would wrap around, so that test comes first. With host "H" and path
    // "/i.png", "x/i.png H/i.png" becomes "xH/i.png H/i.png": the second occurrence has its host
    // and is left alone.
    if (p < aHost.size() || aTexto.compare(p - aHost.size(), aHost.size(), aHost) != 0) r += aHost;
    r += aCaminho;
    de = p + aCaminho.size();
  }
  // Copies what follows the last match; with no match at all, that is the whole text.
  return r.append(aTexto, de, std::string::npos);
}

}  // namespace

std::string MensagemHomologacao() {
  return "Não existem servidores de Homologação para esse município.\r"
         "Para testar a comunicação, habilite junto à prefeitura o modo TESTE\r"
         "O ambiente do web service é apenas de PRODUÇÃO onde o banco de dados utilizado é sempre o de produção.\r"
         "Em modo TESTE todas as validações e críticas são reais, porém, nenhuma Nota é gerada e, \r"
         "caso não existam críticas, sempre um mesmo XML com dados de uma Nota Fictícia é retornado.\r"
         "Em modo PRODUÇÃO, após as validações e críticas, a Nota Fiscal é efetivamente gerada \r"
         "e o XML com os dados da Nota gerada é retornado.";
}

void RecusarHomologacao(TqbkCustomNFSe* aComponente) {
  // A null component is let through, as is any environment other than homologation.
  if (aComponente && aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(MensagemHomologacao());
}

std::string HostPaginaImpressao(TqbkCustomNFSe* aComponente) {
  // Blanks are trimmed before the slashes, which would otherwise be hidden behind them. The
  // slashes go because a path is joined straight to this host: "host//" becomes "host".
  std::string host = fb::trim(LerChaveCidade(aComponente, "UrlPaginaImpressao", ""));
  while (!host.empty() && host.back() == '/') host.pop_back();
  // A city without the key, or with nothing but slashes in it, gets the default host.
  return host.empty() ? std::string(kHostPaginaImpressao) : host;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasGoiania() {
  // The collection starts from TqbkNFSeCollection and not from the ABRASF one, so each ABRASF
  // command it wants has to be named here. ConsultarLote_ViaProxy, ConsultarNota_ViaProxy and
  // CancelarNota_ViaProxy are registered just to give their refusal, and the print link answers to
  // two aliases with the same class.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSGoiania>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsGoiania>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGoiania>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"ObterPdfExporta", Comando<TqbkObterPDFExportaGoiania>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeGoiania>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeGoiania>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeGoiania>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeGoiania>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeGoiania>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGoiania>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeGoiania>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGoiania>()},
      {"GerarLinkImpressaoNfse", Comando<TqbkGerarLinkNfse>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkGerarLinkNfse>()},
  };
}

void TqbkGoianiaCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasGoiania());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

TqbkEnviarLoteRPSGoiania::TqbkEnviarLoteRPSGoiania()
    : TqbkEnviarLoteRPSAbrasf(
          {"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"XML", "EnvioSincrono"}, kXPathNumeroRps}) {}

std::string TqbkEnviarLoteRPSGoiania::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  // In the synchronous case the XML goes into the envelope without the GerarNfse.xml wrapper,
  // because the synchronous proxy names that template itself. This also skips the homologation
  // check in TratarXmlEntrada, so the proxy makes its own.
  if (Sincrono(Parametros().GetValue("EnvioSincrono"))) return EnveloparSoap(aComponente, xml);
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

std::string TqbkEnviarLoteRPSGoiania::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // This covers the ordinary send; it runs before the template is loaded, so a refused lot costs
  // no work.
  RecusarHomologacao(aComponente);
  return Preencher(aComponente, "GerarNfse.xml", aXml);
}

// The city answers with the note and not with the protocol of a lot, so the response element is
// selected where the protocol would be looked for.
std::string TqbkEnviarLoteRPSGoiania::RetornaXPathProtocolo() { return "//*[local-name()=\"GerarNfseResposta\"]"; }

void TqbkEnviarLoteRPSGoiania::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  if (!fb::engine::IsValidXml(aXml)) throw EqbkNFSeException("XML inválido");
  // A declaration holds an inner Rps inside the outer one. Selecting just the outer one gives a
  // single key for each RPS instead of two.
  ObterChavesRpsSelecionados(aXml, kXPathRpsDeclaracao, aChaves);
}

// ---- ConsultarNFSePorRPS ---------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsGoiania::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // This query does not pass through the wrapper of EnviarLoteRPS, so it needs a check of its own,
  // made before the parameters are read.
  RecusarHomologacao(aComponente);
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string& cnpj = aComponente->GetCNPJ();
    // The length chooses the inner template: 14 characters fill Cnpj.xml, any other length, such
    // as the 11 of a CPF, fills Cpf.xml. The result then goes inside CpfCnpj.xml. Punctuation
    // would change the count, so the document has to be bare digits.
    const std::string documento =
        Preencher(aComponente, "CpfCnpj.xml", Preencher(aComponente, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", cnpj));
    const std::string inscricao = Preencher(aComponente, "InscricaoMunicipal.xml", aComponente->GetInscricaoMunicipal());
    const std::string nome = RetornaNomeArquivoTemplate();
    // The places are filled by position: number, series, type, document, municipal registration.
    // The last two are ready-made XML fragments from the templates above.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, numero, serie, tipo, documento, inscricao);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- AssinarXML_ViaProxy ---------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  if (!fb::engine::IsValidXml(xml)) throw EqbkNFSeException("XML inválido");
  std::string assinatura;
  // An RPS that already carries a signature is returned as it came, so running the command twice
  // does not sign twice. No certificate is needed on this road.
  if (LerValorXPath(xml, "//*[local-name()=\"Rps\"]//*[local-name()=\"Signature\"]", assinatura)) {
    SetResponse(xml);
    return;
  }
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = 0;  // "Rps"
  assinador.IdTag = aComponente->GetConfiguracoesWebService().IdTag;
  // The node to sign is searched for under GerarNfseEnvio, so the XML has to have that element
  // around its Rps.
  assinador.XPathNoRps = "//*[local-name()=\"GerarNfseEnvio\"]//*[local-name()=\"Rps\"]";
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  // The signature of the inner Rps goes into the outer one, after its declaration: the only place
  // the city's schema gives it (right after the inner Rps, it would break the declaration).
  assinador.Assinador().SetCaminhoNo("/*[local-name()=\"GerarNfseEnvio\"]/*[local-name()=\"Rps\"]");
  assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  // The Id is read from the attribute the city names; an attribute name that is no XML name
  // selects nothing.
  std::string referencia;
  const std::string idTag = fb::trim(assinador.IdTag);
  bool achado = false;
  if (!idTag.empty() && idTag.find_first_of(" \t\r\n/[]()@=\"'*|,:") == std::string::npos)
    achado = LerValorXPath(xml, "//*[local-name()=\"Rps\"]/@" + idTag, referencia);
  // The signature refers to the RPS by this Id, so a blank or unusable attribute name, a missing
  // attribute and an empty one all stop here, before the signer is called.
  if (!achado || referencia.empty())
    throw EqbkNFSeSignatureException("Id do RPS (parâmetro IdRps) não foi localizado");
  // The signer treats the characters by RemoverAcentos before it signs.
  SetResponse(assinador.Assinar(xml, referencia));
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The sending is done by another command object. Its "XML" has to be set before it runs, and its
  // response is read from it afterwards.
  TqbkCollectionItem* comando = ObterComandoEnvio(aComponente);
  comando->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  comando->InternalExecute(aComponente);
  SetResponse(MontarRetornoEnvio(comando->GetResponse(), comando));
}

std::string TqbkEnviar_ProxyNFSeGoiania::RetornaXPathProtocolo() { return "//*[local-name()=\"ListaNfse\"]"; }

std::string TqbkEnviar_ProxyNFSeGoiania::ObterProtocolo(const std::string& aResposta) {
  try {
    // The reply is taken out of its CDATA and freed of the escaped carriage returns before the
    // search, and it is this cleaned text that is returned.
    const std::string resposta = fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "");
    std::string lista;
    // The whole reply takes the place of a protocol when it holds a ListaNfse; an empty string
    // says that no note was generated. The text read into lista is not used, since its presence is
    // all that matters.
    return LerValorXPath(resposta, RetornaXPathProtocolo(), lista) ? resposta : std::string();
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

void TqbkEnviarSincrono_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous road does not pass through the generation wrapper's check: without this a
  // send in homologation would reach the production service.
  RecusarHomologacao(aComponente);
  TqbkCollectionItem* envio = aComponente->ObterComando("EnviarLoteRPS");
  // The flag tells EnviarLoteRPS to leave out its wrapper, and has to be set before the base runs
  // the send.
  envio->Parametros().SetValue("EnvioSincrono", "true");
  struct Restaurar {
    TqbkCollectionItem* comando;
    // The destructor puts the flag back even when the send throws. If it stayed "true", a later
    // ordinary send through the same command would go without the GerarNfse.xml wrapper and
    // without its homologation check.
    ~Restaurar() { comando->Parametros().SetValue("EnvioSincrono", "false"); }
  } restaurar{envio};
  // The base has to run while restaurar is alive, since the flag falls back to "false" when this
  // method is left.
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeGoiania::RetornaNomeArquivoTemplate() { return "GerarNfse.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeGoiania::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  std::string codigo;
  // A reply without an error code, or with the code "L000", is treated as a note generated; any
  // other code gives the return without a protocol. The code is trimmed, so " L000 " counts too.
  if (!LerValorXPath(tratada, RetornaXPathCodigoErro(), codigo) || fb::trim(codigo) == "L000")
    return MontarRetornoEnvioSincrono(aComponente, tratada);
  return RetornoSemProtocolo(aComando);
}

void TqbkConsultarLote_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe*) {
  // The refusal comes at once: the base's execution is not called, so no parameter is checked and
  // nothing is sent. The two commands below do the same.
  throw EqbkNFSeCollectionException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeCollectionException(kNaoSuportada);
}

void TqbkCancelarNota_ProxyNFSeGoiania::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeCollectionException(kNaoSuportada);
}

// ---- small commands ----------------------------------------------------------------------------------

std::string TqbkGerarXMLPorTX2_ProxyNFSeGoiania::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  // "Delimitador" is an optional entry of "Extras"; without it the XML is returned unchanged.
  if (delimitador.empty()) return aXml;
  static const std::string kAbertura = "<Rps><InfDeclaracaoPrestacaoServico>";
  static const std::string kFechamento = "</InfDeclaracaoPrestacaoServico></Rps>";
  std::string r = aXml;
  // The delimiter goes before the opening pair and after the closing one, so "|" gives
  // "|<Rps>...</Rps>|". Just the first occurrence of each is marked, and the tags have to be
  // adjacent and without attributes to match.
  if (const auto p = r.find(kAbertura); p != std::string::npos) r.insert(p, delimitador);
  // The closing pair is searched for in the text that already has the first delimiter, so the
  // position found is right without a correction. The length is added to land after the tags.
  if (const auto p = r.find(kFechamento); p != std::string::npos) r.insert(p + kFechamento.size(), delimitador);
  return r;
}

// These are four plain characters, a backslash and "s", a backslash and "n", and not a line break.
std::string TqbkRetornaStringQuebraDeLinhaGoiania::RetornaQuebraDeLinhaPadrao() { return "\\s\\n"; }

// ---- print -------------------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeGoiania::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

std::string TqbkGerarRegisterXmlNFSeGoiania::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aRpsLogEnvio) {
  // The register reads a copy: the XML is read again below for the link.
  TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, std::string(aXml), aRpsLogEnvio);
  // The command reads its "XML" from its own parameters, so it is set before ExecutarComando runs
  // it.
  aComponente->ObterComando("GerarLinkImpressaoNfse")->Parametros().SetValue("XML", aXml);
  const std::string link = aComponente->ExecutarComando("GerarLinkImpressaoNfse");
  // This method has no normal return. The base's register is made first, and then the link reaches
  // the caller inside the exception's message; a failure while building the link raises its own
  // exception instead.
  throw EqbkNFSeProxyException("A impressão de NFS-e para esse município, só é permitida através deste link: \r" + link +
                               "\r- Para gerar o Link utilize o comando: GerarLinkImpressaoNfse");
}

void TqbkGerarLinkNfse::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
}

void TqbkGerarLinkNfse::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The note may come inside a CDATA section of the reply, where the paths below would not find
  // it.
  xml = ExtrairCData(xml);
  std::string nota;
  // The text in nota is not used: the read just tells an XML without a note from a note that lacks
  // one of the three values, each of which has its own message.
  if (!LerValorXPath(xml, kXPathCompNfse, nota)) throw EqbkNFSeImpressaoException("Não foi possível encontrar NFS-e no XML");
  const std::string inscricao =
      ValorObrigatorio(xml, "//*[local-name()=\"CompNfse\"]//*[local-name()=\"Prestador\"]//*[local-name()=\"InscricaoMunicipal\"]",
                       "Erro ao obter a Inscrição Municipal do Prestador");
  // Numero is asked for as a direct child of InfNfse, because the RPS identification deeper in the
  // note has a Numero as well.
  const std::string numero = ValorObrigatorio(
      xml, "//*[local-name()=\"CompNfse\"]//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]", "Erro ao obter o Número da Nota");
  const std::string codigo =
      ValorObrigatorio(xml, "//*[local-name()=\"CompNfse\"]//*[local-name()=\"InfNfse\"]/*[local-name()=\"CodigoVerificacao\"]",
                       "Erro ao obter o Código de Verificacão");
  // Values of the reply go into the query encoded, so none can add a parameter or change the path.
  SetResponse(fb::trim(HostPaginaImpressao(aComponente) + kCaminhoPaginaImpressao + "?inscricao=" +
                       CodificarUrl(fb::trim(inscricao)) + "&nota=" + CodificarUrl(fb::trim(numero)) +
                       "&verificador=" + CodificarUrl(fb::trim(codigo))));
}

std::string TqbkObterPDFExportaGoiania::RetornaParametrosPdf() {
  // It starts with "&" because it is appended to the "html=" field of the same request body.
  return "&zoom=1.44&encoding=UTF-8&margin_top=5&margin_left=5";
}

std::string TqbkObterPDFExportaGoiania::MontarCorpoRequisicaoPdf(const std::string& aLink) {
  TqbkCustomNFSe* componente = Componente();
  fb::platform::TqbkNFSeBramble rest;
  // Without a proxy configured, the request keeps the client's own defaults.
  if (!fb::trim(componente->GetProxy()).empty()) {
    fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::urlUserInfo());
    rest.DefinirProxy(componente->GetProxy(), 0, componente->GetUsuario(), componente->GetSenha());
  }
  const fb::platform::TRespostaRest pagina = rest.Requisitar("GET", aLink, "", componente->GetTimeOut());
  // The limits are inclusive, 200 to 299. A redirect or an error page stops here, and so is not
  // turned into a PDF as if it were the note.
  if (pagina.Status < 200 || pagina.Status > 299)
    throw CreateFmt<EqbkNFSeImpressaoException>("A página de impressão da NFS-e respondeu com o status %d",
                                                 pagina.Status);
  const std::string host = HostPaginaImpressao(componente);
  std::string texto = pagina.Corpo;
  // The page refers to these two images by path alone, which means nothing once its HTML is sent
  // elsewhere, so the host is put in front. This comes before the encoding below, after which the
  // paths would no longer be found.
  for (const char* imagem : {kImagemBrasao, kImagemEmail}) texto = Absoluto(texto, imagem, host);
  // The page is unescaped first and encoded last, so that an "&" in its HTML becomes "%26" and
  // does not end the "html=" field early.
  return "html=" + CodificarUrl(DesescaparXml(texto)) + RetornaParametrosPdf();
}

}  // namespace fb::nfse::goiania
