/*
 * Builds the issue, query and cancellation requests of a provider that expects a user, a password
 * and a key inside the message itself. The user is derived from the issuer's document, while the
 * other two come from the Extras parameter through LerSenhaChave, which also registers their
 * masking before any request text exists. The issue inserts the credentials into XML that is
 * already prepared, whereas query and cancellation fill templates. The proxy commands copy their
 * parameters into the direct commands or refuse outright. The register finds each note's RPS again
 * in the request log.
 */
#include "fiscal/nfse/providers/qbkIssWebCollection.h"

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::issweb {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kInscricaoObrigatoria =
    "Para o padrão IssWeb é obrigatório informar a inscrição Municipal do Prestador.";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";

// Line breaks are removed before the template is filled, so breaks inside the inserted values are
// not touched by this step.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// "Cnpj.xml" or "Cpf.xml" by the document's length, filled with it, line breaks removed.
std::string BlocoDocumento(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  // Every length other than 14 selects the CPF block. The callers run UsuarioIssWeb first, which
  // throws unless the length is 14 or 11, so only 11 gets here as the other case.
  const std::string nome = aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, aDocumento);
}

// Takes the first Numero under any parent, so the result depends on the element order of the
// request. The outcome of the read is not checked; the string simply starts out empty.
std::string PrimeiroNumero(const std::string& aXml) {
  std::string numero;
  LerValorXPath(aXml, kXPathNumero, numero);
  return numero;
}

}  // namespace

// Works in one pass over the source, so the ampersand of an entity just written is not escaped
// again. A second call does escape it: a&b becomes a&amp;b and then a&amp;amp;b, which
// InserirCredenciais relies on when the message itself is escaped.
std::string EscaparTexto(const std::string& aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  for (const char ch : aTexto) {
    switch (ch) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default: r += ch;
    }
  }
  return r;
}

// Reads both secrets, trims them, registers their masking and only then checks the lengths, so the
// masks are in place even when a check throws. The length checks apply whatever aObrigatorio is: a
// value that comes back empty is rejected here too.
void LerSenhaChave(const std::string& aExtras, bool aObrigatorio, std::string& aSenha, std::string& aChave) {
  LerParametroExtra(aExtras, "Senha", aObrigatorio, aSenha);
  LerParametroExtra(aExtras, "ChavePrivada", aObrigatorio, aChave);
  aSenha = fb::trim(aSenha);
  aChave = fb::trim(aChave);
  // Both travel in the request's credentials: every log and message of the run masks the content
  // of their elements (also where the message is escaped).
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("chavePrivada"));
  // Lengths are measured after trimming: seven characters plus a trailing space count as 7 and
  // fail the minimum of 8.
  if (aSenha.size() < 8) throw EqbkNFSeCheckParams("Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres.");
  if (aChave.size() < 7)
    throw EqbkNFSeCheckParams("Parâmetro Extras ChavePrivada deve ter o tamanho mínimo de 7 caracteres.");
}

// A 14-character document gives document, hyphen and registration, so registration 123 makes an
// 18-character user; an 11-character one stands alone. Callers reject an empty registration for
// the 14-character case beforehand, otherwise the user would end in a bare hyphen.
std::string UsuarioIssWeb(const std::string& aCnpj, const std::string& aInscricaoMunicipal) {
  if (aCnpj.size() == 14) return aCnpj + "-" + aInscricaoMunicipal;
  if (aCnpj.size() == 11) return aCnpj;
  throw CreateFmt<EqbkNFSeCheckParams>(
      "O CNPJ ou CPF do prestador deve ter 14 ou 11 caracteres; o informado tem %d: nada foi enviado",
      static_cast<int>(aCnpj.size()));
}

// The values are escaped here, so callers pass them raw; escaping them earlier would encode them
// twice. The element names senha and chavePrivada must stay equal to those registered in
// LerSenhaChave, or the masking would no longer find them.
std::string BlocoCredenciais(const std::string& aUsuario, const std::string& aSenha, const std::string& aChave) {
  return "<credenciais><usuario>" + EscaparTexto(aUsuario) + "</usuario><senha>" + EscaparTexto(aSenha) +
         "</senha><chavePrivada>" + EscaparTexto(aChave) + "</chavePrivada></credenciais>";
}

// Puts the credentials between the opening tag that ends with the schema declaration and the Rps
// element right after it, at every place where the two meet. A message with several such places
// gets the block in each. Throws if there is none.
std::string InserirCredenciais(const std::string& aXml, const std::string& aBloco) {
  // One escaped less-than sign anywhere selects the escaped form, and the marker, the Rps tag and
  // the block must all follow that same choice.
  const bool escapado = aXml.find("&lt;") != std::string::npos;
  const std::string marca = escapado ? "nfse.xsd&quot;&gt;" : "nfse.xsd\">";
  const std::string rps = escapado ? "&lt;Rps&gt;" : "<Rps>";
  // In an escaped message the block gets one more level of escaping, so that a single unescape by
  // the receiver yields well-formed credentials with their values still escaped.
  const std::string bloco = escapado ? EscaparTexto(aBloco) : aBloco;
  std::string r;
  std::size_t de = 0;
  bool inserido = false;
  for (std::size_t p = aXml.find(marca); p != std::string::npos; p = aXml.find(marca, p + marca.size())) {
    const std::size_t fim = p + marca.size();
    // The marker alone is not enough, since the same declaration can close other tags. When the
    // marker ends the text, the comparison is against nothing and simply fails.
    if (aXml.compare(fim, rps.size(), rps) != 0) continue;
    // Copies up to and including the marker, then adds the block. In plain form the marker has 10
    // characters, so a match at 50 places the block at 60, just before the Rps tag.
    r.append(aXml, de, fim - de).append(bloco);
    de = fim;
    inserido = true;
  }
  // A message sent without its credentials would only be refused by the city, after the logs.
  if (!inserido)
    throw EqbkNFSeException(
        "Não foi possível inserir as credenciais na mensagem: nenhum \"<Rps>\" segue a abertura com o esquema "
        "\"nfse.xsd\". Nada foi enviado.");
  return r.append(aXml, de, std::string::npos);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasIssWeb() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIssWeb>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSIssWeb>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAbrasf22>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIssWeb>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaIssWeb>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeISSWEB>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssWeb>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssWeb>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssWeb>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIssWeb>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIssWeb>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIssWeb>(), true},
  };
}

void TqbkIssWebCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  // Has to follow the base registration, because these rows are meant to take the place of the
  // base's.
  AdicionarLinhas(LinhasIssWeb());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSIssWeb::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // The inherited parameters do not supply the credentials, so Extras is added here, with an empty
  // default, for MontarXMLEnvio to read.
  Parametros().RegistrarParametro("Extras", "");
}

// Validates the issuer and the secrets before touching the XML. The credentials go in before
// TratarXmlEntrada and the envelope, so both work on the complete message.
std::string TqbkEnviarLoteRPSIssWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string& cnpj = aComponente->GetCNPJ();
  const std::string& inscricao = aComponente->GetInscricaoMunicipal();
  // Only the 14-character document needs the registration, because only then is it part of the
  // user.
  if (cnpj.size() == 14 && inscricao.empty()) throw EqbkNFSeCheckParams("O campo Inscrição Municipal é obrigatório.");
  const std::string usuario = UsuarioIssWeb(cnpj, inscricao);
  std::string senha, chave;
  LerSenhaChave(extras, true, senha, chave);
  const std::string xml = InserirCredenciais(Parametros().GetValue("XML"), BlocoCredenciais(usuario, senha, chave));
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

std::string TqbkEnviarLoteRPSIssWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  // Unescapes first, because in an escaped message Numero would be text and not an element the
  // XPath can reach.
  return PrimeiroNumero(DesescaparXml(aXml));
}

// Collects one key per element named aElementoRps, at any depth. No such element gives an empty
// list, but an element that lacks one of the three values throws, so a partial key is not
// returned.
std::vector<ChaveRpsCnpjNumeroTipo> LerChavesRpsCnpjNumeroTipo(const std::string& aXml, const char* aElementoRps) {
  std::vector<ChaveRpsCnpjNumeroTipo> r;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(fb::formatMessage("//*[local-name()=\"%s\"]", aElementoRps))) return r;
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    // The leading dot keeps the search inside the current element; without it each RPS would get
    // the first Prestador of the whole document.
    const fb::xml::Node cnpj = xpath.selectFirst(".//*[local-name()=\"Prestador\"]//*[local-name()=\"Cnpj\"]", rps);
    if (!cnpj)
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    std::string valores[2];
    // The order of these names fixes the slots: valores[0] is the number and valores[1] the type,
    // as the push_back below expects.
    const char* const nomes[2] = {"Numero", "Tipo"};
    for (int k = 0; k < 2; ++k) {
      // The single slash accepts only a direct child of IdentificacaoRps, so a Numero nested
      // deeper is not taken for the RPS number.
      const fb::xml::Node valor = xpath.selectFirst(
          fb::formatMessage(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", nomes[k]), rps);
      if (!valor)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = valor.text();
    }
    r.push_back({cnpj.text(), valores[0], valores[1]});
  }
  return r;
}

void TqbkEnviarLoteRPSIssWeb::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Cleared before the parsing, so if that throws the caller is left with an empty list and not
  // with keys of an earlier request.
  aChaves.clear();
  // The parts are joined as Cnpj, Numero, Tipo; whatever looks such a key up has to build it in
  // the same order.
  for (const ChaveRpsCnpjNumeroTipo& c : LerChavesRpsCnpjNumeroTipo(aXml, "InfDeclaracaoPrestacaoServico"))
    aChaves.push_back(fb::engine::ChavePonteiro({{c.Cnpj}, {c.Numero}, {c.Tipo}}));
}

// ---- ConsultarNFSePorRPS ---------------------------------------------------------------------------

TqbkConsultarNFSePorRPSIssWeb::TqbkConsultarNFSePorRPSIssWeb()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}, ""}) {}

// Fills one template with credentials, RPS number and type, and the issuer's identification, then
// treats and envelopes it as the issue does. The parameters are read outside the ComoExcecaoNFSe
// call, the checks and the assembly inside it.
std::string TqbkConsultarNFSePorRPSIssWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  const std::string extras = Parametros().GetValue("Extras");
  return ComoExcecaoNFSe([&] {
    std::string senha, chave;
    // The false only affects how the extra parameter is read; the minimum lengths in LerSenhaChave
    // still make both values necessary.
    LerSenhaChave(extras, false, senha, chave);
    const std::string& cnpj = aComponente->GetCNPJ();
    const std::string& inscricao = aComponente->GetInscricaoMunicipal();
    if (cnpj.size() == 14 && inscricao.empty()) throw EqbkNFSeCheckParams(kInscricaoObrigatoria);
    const std::string usuario = UsuarioIssWeb(cnpj, inscricao);
    // The values are matched to the template by position: user, password, key, number, type,
    // document block, registration. A change in either order must be made in both. The document
    // block is XML already and is therefore not escaped.
    const std::string nome = RetornaNomeArquivoTemplate();
    // The CPF's list has no registration: its place in the template stays empty.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        Modelo(aComponente, nome), nome, EscaparTexto(usuario), EscaparTexto(senha), EscaparTexto(chave), numero, tipo,
        BlocoDocumento(aComponente, cnpj), cnpj.size() == 14 ? inscricao : std::string());
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRPSIssWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  // The declaration is taken out before unescaping because XML allows it only at the very start;
  // left inside the unescaped envelope it would make the text malformed. Only this exact spelling
  // is removed.
  return PrimeiroNumero(
      DesescaparXml(fb::replaceAll(aXml, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "")));
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

TqbkCancelarNFSeIssWeb::TqbkCancelarNFSeIssWeb()
    : TqbkCancelarNFSeAbrasf22({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                                std::vector<std::string>{"Extras", "CodigoCancelamento", "NumeroNFSe", "CodigoVerificacao"},
                                ""}) {}

// Builds the request in two layers: the cancellation itself from CancelarNfseEnvio.xml, which then
// goes as a single value into the command's own template. The three mandatory parameters are read
// first, before the credentials are looked at.
std::string TqbkCancelarNFSeIssWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo, verificacao;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  Parametros().GetValueChecked("CodigoVerificacao", true, verificacao, std::string());
  return ComoExcecaoNFSe([&] {
    std::string motivo;
    LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
    motivo = fb::trim(motivo);
    std::string senha, chave;
    LerSenhaChave(extras, false, senha, chave);
    // Code 0, with or without surrounding blanks, is sent as EE; any other code goes through
    // exactly as given.
    if (fb::trim(codigo) == "0") codigo = "EE";
    // The reason was trimmed above, so one made only of blanks also gets the default text.
    motivo = motivo.empty() ? std::string("ERRO NA EMISSAO.") : TratarCaracteres(motivo, true);
    const std::string& cnpj = aComponente->GetCNPJ();
    const std::string& inscricao = aComponente->GetInscricaoMunicipal();
    if (cnpj.size() == 14 && inscricao.empty()) throw EqbkNFSeCheckParams(kInscricaoObrigatoria);
    const std::string usuario = UsuarioIssWeb(cnpj, inscricao);
    // Positional again, with the registration after the document block, followed by verification
    // code, cancellation code and reason. The registration is passed as held, also for an
    // 11-character document.
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        Modelo(aComponente, "CancelarNfseEnvio.xml"), "CancelarNfseEnvio.xml", EscaparTexto(usuario), EscaparTexto(senha),
        EscaparTexto(chave), numero, BlocoDocumento(aComponente, cnpj), inscricao, verificacao, codigo, motivo);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, pedido);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeIssWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  // The request is read from its CDATA section here, not by unescaping as in the issue and the
  // query.
  return PrimeiroNumero(ExtrairCData(aXml));
}

// ---- small commands and the register -----------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaIssWeb::RetornaQuebraDeLinhaPadrao() { return "&#xd;"; }

// Selects only an Rps that has the declaration as a direct child, which leaves out an Rps nested
// inside the declaration that merely carries the identification.
std::string TqbkGerarRegisterXmlNFSeISSWEB::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// Writes the Rps section of one note, filled with the first RPS of the log that has the same
// identification. With an empty log or no match the element is still written, but empty.
void TqbkGerarRegisterXmlNFSeISSWEB::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath& aSelecao, int aIndice,
                                                   const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  if (!aRpsLogEnvio.empty()) {
    // The note's RPS among those of the request log, by number, series and type compared as
    // texts: a log of several RPS gives each note its own.
    const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
    const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
    const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
    fb::engine::TqbkXPath log;
    // Without the CDATA marks the enclosed request is parsed as elements; with them it would be
    // one block of text in which no Rps could be selected.
    log.LoadXML(fb::replaceAll(fb::replaceAll(aRpsLogEnvio, "<![CDATA[", ""), "]]>", ""));
    if (log.SelectNodes("//*[local-name()=\"Rps\"][.//*[local-name()=\"IdentificacaoRps\"]]")) {
      const fb::xml::XPath& xpath = log.XPathContext();
      for (const fb::xml::Node& rps : log.GetNodeList()) {
        // A missing node reads as empty text, so an RPS without a series still equals a note whose
        // series came back empty.
        auto valor = [&](const char* aNome) {
          const fb::xml::Node n = xpath.selectFirst(
              fb::formatMessage(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", aNome), rps);
          return n ? fb::trim(n.text()) : std::string();
        };
        // All three must agree. Only surrounding blanks are ignored: 1 and 01 are different
        // numbers here.
        if (valor("Numero") != fb::trim(numero) || valor("Serie") != fb::trim(serie) || valor("Tipo") != fb::trim(tipo))
          continue;
        std::string xml = rps.xml();
        // Both spellings of the carriage return, hexadecimal d and decimal 13, become a pipe while
        // they are still visible as references; a later parse would turn them into real characters
        // that this replacement could not find.
        for (const char* cr : {"&#xd;", "&#13;"}) xml = SubstituirSemCaixa(xml, cr, "|");
        AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(xml)));
        // One RPS per note: later entries of the log with the same identification are ignored.
        break;
      }
    }
  }
  FecharTag("Rps");
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeIssWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeIssWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeIssWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviarSincrono_ProxyNFSeIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls TqbkCollectionItem's version by name, so the flow of the classes in between is bypassed
  // and the steps below replace it.
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = PrepararXmlEnvio(aComponente, Parametros().GetValue("XML"));
  // "EnvioSincrono" is left as it is: the issue goes under the city's send service and action.
  RepassarAoEnvio(aComponente, xml, Parametros().GetValue("Extras"));
}

// Wraps the message in GerarNFSe.xml after cutting whatever stands between the name of the first
// declaration and its closing bracket. An Id attribute with the value 1, together with its leading
// space, is a cut of 7 characters; without attributes the cut has length zero. Later declarations
// keep theirs.
std::string TqbkEnviarSincrono_ProxyNFSeIssWeb::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string nome = "GerarNFSe.xml";
  const bool escapado = aXml.find("&lt;") != std::string::npos;
  const std::string abertura = escapado ? "&lt;InfDeclaracaoPrestacaoServico" : "<InfDeclaracaoPrestacaoServico";
  // Begins with the closing bracket of the declaration's tag, so the cut stops just before it and
  // the tag stays closed.
  const std::string seguinte = escapado ? "&gt;&lt;Rps&gt;&lt;IdentificacaoRps&gt;" : "><Rps><IdentificacaoRps>";
  // The municipal system takes the first declaration without its attributes.
  std::string xml = aXml;
  if (const auto p = xml.find(abertura); p != std::string::npos) {
    const std::size_t fim = p + abertura.size();
    if (const auto q = xml.find(seguinte, fim); q != std::string::npos) xml.erase(fim, q - fim);
  }
  return fb::trim(TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, xml));
}

std::string TqbkEnviarSincrono_ProxyNFSeIssWeb::RetornaXPathCodigoErro() {
  // Requires MensagemRetorno as the direct parent, so a Mensagem elsewhere in the reply does not
  // count as an error.
  return "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Mensagem\"]";
}

void TqbkConsultarNFSePorRPS_ProxyNFSeIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The credentials must reach the direct query command before the inherited flow starts, because
  // that command's MontarXMLEnvio reads Extras from its own parameters.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// Starts from TqbkCollectionItem's registration and not from the parent proxy's, so a parameter
// added to the parent's list does not show up here by itself.
void TqbkCancelarNota_ProxyNFSeIssWeb::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"ChaveNota", "Extras", "NumeroNFSe", "CodigoVerificacao"}) Parametros().RegistrarParametro(nome);
}

// A code given in Extras wins; when it is missing or blank, the value comes from ObterValorChave
// with index 1.
std::string TqbkCancelarNota_ProxyNFSeIssWeb::ObterCodigoVerificacao() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoVerificacao", false, codigo);
  if (fb::trim(codigo).empty()) codigo = ObterValorChave(1);
  return codigo;
}

// Hands over the four values that TqbkCancelarNFSeIssWeb reads when it builds its request. The
// names must match the ones registered there, and all four are set on each call, so none is left
// over from an earlier cancellation.
void TqbkCancelarNota_ProxyNFSeIssWeb::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // Taken by reference, so the values land in the command itself and not in a copy.
  TqbkParams& p = cancelar->Parametros();
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", ObterNumeroNFSe());
  p.SetValue("CodigoCancelamento", ObterCodigoCancelamento());
  p.SetValue("CodigoVerificacao", ObterCodigoVerificacao());
}

}  // namespace fb::nfse::issweb
