/*
 * Queries the service notes taken by a customer, in the city named by the parameters rather than
 * one fixed in the code. MontarXMLEnvio resolves the city to a collection and its family, a table
 * entry that says which rules, templates, values, signature and envelope the request uses. It
 * leaves the city key, collection, namespace and parameter values in members that the later steps
 * read, so the request must be built before it is sent or the service kind is asked for. Sending
 * reads the city's settings again and prepares the connection. The proxy form copies its
 * parameters to the "ConsultarNotasTomadas" command and runs it.
 */
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"

#include <charconv>
#include <climits>
#include <utility>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse {

namespace {

const char* const kPrefixoComunicacao = "Ocorreu um erro durante a comunicação com o servidor: ";

// The integer reading of the run time: an optional sign and decimal digits within 32 bits.
bool inteiro(const std::string& aTexto) {
  if (aTexto.empty()) return false;
  const char* p = aTexto.data();
  const char* fim = p + aTexto.size();
  // std::from_chars accepts a minus sign but not a plus, so the plus is passed over here.
  if (*p == '+') ++p;
  // Read in 64 bits so that a value just outside 32 bits is parsed and then refused by the range
  // test: "3000000000" is above INT_MAX, 2147483647. Text left after the digits makes ptr differ
  // from fim and fails as well.
  long long n = 0;
  auto [ptr, ec] = std::from_chars(p, fim, n);
  return ec == std::errc() && ptr == fim && n >= INT_MIN && n <= INT_MAX;
}

std::string erroInteiro(const std::string& aTexto) { return "'" + aTexto + "' is not a valid integer value"; }

void validarDocumento(const std::string& aDocumento, const std::string& aCampo) {
  // A document of 11 or 14 digits does not fit the 32-bit reading, so it is checked in two parts:
  // 7 and 7 digits for a CNPJ, 6 and 5 for a CPF. "11122233344" is read as "111222" and "33344".
  // The length must be exact, so masks have to be removed first.
  std::size_t primeira = 0;
  if (aDocumento.size() == 14)
    primeira = 7;
  else if (aDocumento.size() == 11)
    primeira = 6;
  else
    throw EqbkNFSeCheckParams("Parâmetro inválido: O valor do campo: " + aCampo + " deve ser um CPF ou CNPJ.");
  for (const std::string& parte : {aDocumento.substr(0, primeira), aDocumento.substr(primeira)})
    if (!inteiro(parte))
      throw EqbkNFSeCheckParams("Parâmetro inválido: O valor do campo: " + aCampo + " deve ser um número.");
}

void validarNumero(const std::string& aValor, const std::string& aCampo) {
  if (!inteiro(aValor))
    throw EqbkNFSeCheckParams(erroInteiro(aValor) + ". Parâmetro inválido: O valor do campo: " + aCampo +
                              " deve ser um número.");
}

// "yyyy-mm-dd" of a date written "YYYY-MM-DD", "DD/MM/YYYY" or "DD-MM-YYYY".
std::string dataXsd(const std::string& aData) {
  std::string d = aData;
  // A first dash at position 2 means the day comes first: "05-03-2024" becomes "05/03/2024". In
  // "2024-03-05" the first dash is at position 4 and the text stays as it is. The error message
  // quotes the date as the caller wrote it.
  if (d.find('-') == 2) d = fb::replaceAll(d, "-", "/");
  try {
    return FormatarDataXsd(d, "yyyy-mm-dd");
  } catch (const std::exception& e) {
    throw EqbkNFSeCheckParams(std::string(e.what()) + ". Formato da data: " + aData +
                              " está inválida. Formatos aceitos \"YYYY-MM-DD\", \"DD/MM/YYYY\" ou \"DD-MM-YYYY\".");
  }
}

std::string semDeclaracoes(std::string aXml) {
  aXml = fb::replaceAll(aXml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
  return fb::replaceAll(aXml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
}

}  // namespace

void TqbkConsultarNotasTomadasAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  // The names read by MontarXMLEnvio and filled by the proxy command; a new parameter has to be
  // added in all three places to reach the request through the proxy.
  for (const char* nome : {"NomeCidade", "DocumentoTomador", "IMTomador", "DocumentoPrestador", "IMPrestador",
                           "DataInicial", "DataFinal", "Pagina", "Extras"})
    Parametros().RegistrarParametro(nome, "");
}

int TqbkConsultarNotasTomadasAbrasf::RetornaTipoServico() {
  // Depends on the collection found by MontarXMLEnvio; a collection without a family gives 4.
  const TqbkFamiliaTomadas* f = FamiliaTomadas(nomeColecao_);
  return f ? f->TipoServico : 4;
}

std::string TqbkConsultarNotasTomadasAbrasf::RetornaXPathCnpjTomador() {
  if (fb::iequals(nomeColecao_, "SAOPAULO")) return "//*[local-name()=\"CPFCNPJ\"]/*[local-name()=\"CNPJ\"]";
  // CURITIBA is read from the text of CpfCnpj itself, with no Cnpj child. ObterIdentificadorEnvio
  // tries this path before the CPF one, so a CPF written there is found here too.
  if (fb::iequals(nomeColecao_, "CURITIBA")) return "//*[local-name()=\"Tomador\"]/*[local-name()=\"CpfCnpj\"]";
  if (fb::iequals(nomeColecao_, "PUBLICA"))
    return "//*[local-name()=\"IdentificacaoTomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"Cnpj\"]";
  return "//*[local-name()=\"Tomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"Cnpj\"]";
}

std::string TqbkConsultarNotasTomadasAbrasf::RetornaXPathCpfTomador() {
  if (fb::iequals(nomeColecao_, "SAOPAULO")) return "//*[local-name()=\"CPFCNPJ\"]/*[local-name()=\"CPF\"]";
  if (fb::iequals(nomeColecao_, "PUBLICA"))
    return "//*[local-name()=\"IdentificacaoTomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"Cpf\"]";
  return "//*[local-name()=\"Tomador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"Cpf\"]";
}

// ---- request ------------------------------------------------------------------------------------

std::string TqbkConsultarNotasTomadasAbrasf::ObterChaveCidade(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  TqbkStringList& lista = aComponente->GetLista();
  if (lista.IndexOfName(aNome) < 0)
    throw CreateFmt<EqbkException>(
        "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou espaços. "
        "Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
        aNome);
  // An entry may point to another entry: with "A=B" and an entry named B, the key for A is B. If B
  // is not in the list, A is its own key. One step is followed, not a chain.
  const std::string valor = lista.Values(aNome);
  return lista.IndexOfName(valor) >= 0 ? valor : aNome;
}

std::string TqbkConsultarNotasTomadasAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Every standard exception raised below, the parameter errors included, leaves as
  // EqbkNFSeException with the same message, so callers cannot tell the causes apart by type.
  try {
    const TqbkParams& p = Parametros();
    const TqbkFamiliaTomadas* familia = nullptr;
    {
      const auto locais = fb::IniFileCache::instance().get(ResolverCaminho(aComponente->GetArquivoLocais()));
      std::string nomeCidade;
      p.GetValueChecked("NomeCidade", true, nomeCidade, "");
      chaveCidade_ = ObterChaveCidade(aComponente, nomeCidade);
      // Cities that share a layout name their collection in the locations file; a city without
      // "CollectionName" is a collection of its own, under its key.
      nomeColecao_ = locais->valueExists(chaveCidade_, "CollectionName")
                         ? locais->readString(chaveCidade_, "CollectionName", "")
                         : chaveCidade_;
      familia = FamiliaTomadas(nomeColecao_);
      if (!familia)
        throw EqbkNFSeOperacaoIndisponivelException("Erro ao realizar a consulta de notas tomadas: Para o padrão " +
                                                    nomeColecao_ + " a consulta de notas tomadas não existe.");
      namespace_ = familia->Namespace;
      // When the family names a key for it, the namespace comes from the city's section instead of
      // the family's fixed one, and a blank value stops the request before anything is filled.
      if (!familia->ChaveNamespace.empty()) {
        namespace_ = fb::trim(locais->readString(chaveCidade_, familia->ChaveNamespace, ""));
        if (namespace_.empty()) throw EqbkNFSeCheckParams(kMensagemNamespaceTipos);
      }
    }
    // Clears the values of an earlier run. Login and Senha are set by one rule alone, so without
    // this they would stay behind for a family that does not read them.
    v_ = {};
    p.GetValueChecked("DocumentoTomador", true, v_.T, "");
    p.GetValueChecked("IMTomador", false, v_.TI, "");
    p.GetValueChecked("DocumentoPrestador", false, v_.P, "");
    p.GetValueChecked("IMPrestador", false, v_.PI, "");
    p.GetValueChecked("DataInicial", true, v_.DI, "");
    p.GetValueChecked("DataFinal", !familia->DataFinalOpcional, v_.DF, "");
    p.GetValueChecked("Pagina", true, v_.G, "1");
    p.GetValueChecked("Extras", false, v_.Extras, "");

    // Masks go before the checks because these, and many choices further on, go by length:
    // "111.222.333-44" has 14 characters, the length of a CNPJ, but 11 digits.
    v_.T = fb::engine::RemoveMaskChars(v_.T);
    v_.P = fb::engine::RemoveMaskChars(v_.P);
    validarDocumento(v_.T, "aDocumentoTomador");
    // The provider is optional at this point; a family that cannot do without it says so in its
    // rules.
    if (!fb::trim(v_.P).empty()) validarDocumento(v_.P, "aDocumentoPrestadorConsulente");
    validarNumero(v_.G, "aPagina");
    v_.DI = dataXsd(v_.DI);
    // A blank final date can get here when the family makes it optional, and stays blank.
    if (!fb::trim(v_.DF).empty()) v_.DF = dataXsd(v_.DF);

    return MontarRequisicaoFamilia(aComponente, *familia);
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkConsultarNotasTomadasAbrasf::MontarRequisicaoFamilia(TqbkCustomNFSe* aComponente,
                                                                     const TqbkFamiliaTomadas& f) {
  // The rules run in the family's order before any template is loaded, and the first one not met
  // ends the build.
  for (const TqbkRegraTomadas& r : f.Regras) {
    switch (r.Verificacao) {
      case TqbkVerificacaoTomadas::PrestadorCnpj:
        // The mask is already gone, so 14 characters mean a CNPJ; a CPF or a missing provider is
        // refused with the rule's own message.
        if (v_.P.size() != 14) throw EqbkNFSeCheckParams(r.Mensagem);
        break;
      case TqbkVerificacaoTomadas::InscricaoPrestador:
        if (fb::trim(v_.PI).empty()) throw EqbkNFSeCheckParams(r.Mensagem);
        break;
      case TqbkVerificacaoTomadas::DocumentoPrestador:
        if (fb::trim(v_.P).empty()) throw EqbkNFSeCheckParams(r.Mensagem);
        break;
      case TqbkVerificacaoTomadas::LoginSenha:
        // "Extras" was read as optional in MontarXMLEnvio; a family with this rule needs it, so it
        // is read again as required. Both values are trimmed before the test, so one made of
        // blanks counts as empty.
        Parametros().GetValueChecked("Extras", true, v_.Extras, "");
        LerParametroExtra(v_.Extras, "Login", true, v_.Login);
        LerParametroExtra(v_.Extras, "Senha", true, v_.Senha);
        v_.Login = fb::trim(v_.Login);
        v_.Senha = fb::trim(v_.Senha);
        if (v_.Login.empty()) throw EqbkNFSeCheckParams("Parâmetro Extra \"Login\" não possui valor");
        if (v_.Senha.empty()) throw EqbkNFSeCheckParams("Parâmetro Extra \"Senha\" não possui valor");
        // The request carries it (as XML text) in the family's password element; no log, reply
        // log or exception log shows that element's content.
        RegistrarSegredo(fb::SecretPlace::element(f.ElementoSenha));
        break;
    }
  }

  // Line breaks are removed in one of two ways: from each template as it is loaded, which leaves
  // breaks inside the values alone, or from the whole text once it is filled, values included.
  const bool semQuebras = !f.QuebrasAposPreencher;
  // Without a provider, a family may have a separate list of values. The order of the chosen list
  // is the order in which the template's places are filled, so list and template must be changed
  // together.
  const std::vector<TqbkValorTomadas>& lista =
      fb::trim(v_.P).empty() && !f.ValoresSemPrestador.empty() ? f.ValoresSemPrestador : f.Valores;
  std::vector<std::string> valores;
  for (TqbkValorTomadas x : lista) valores.push_back(Valor(aComponente, f, x));
  std::string mensagem =
      TqbkCustomNFSe::PreencherTemplateArgs(Modelo(aComponente, f.Mensagem, semQuebras), f.Mensagem, valores);
  if (!semQuebras) mensagem = TqbkCustomNFSe::RemoverQuebrasDeLinha(mensagem);

  // A negative TipoNo means the message is not signed. Signing comes after the message is filled
  // and its breaks are removed, because the signature covers the content as it is then, and before
  // the request template is put around it.
  if (f.TipoNo >= 0) mensagem = Assinar(aComponente, f, mensagem);

  // A family without a request template has its message put straight into the envelope.
  if (!f.Requisicao.empty()) {
    mensagem = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, f.Requisicao, semQuebras), f.Requisicao, mensagem);
    if (!semQuebras) mensagem = TqbkCustomNFSe::RemoverQuebrasDeLinha(mensagem);
  }

  std::string envelope;
  switch (f.Envelope) {
    case TqbkEnvelopeTomadas::Env:
      EnveloparConsultaTomadas(aComponente, mensagem, envelope);
      break;
    case TqbkEnvelopeTomadas::EnvSoap:
      // The template is compacted before it is filled, so that the compacting does not touch a
      // message that may already be signed.
      envelope = TqbkCustomNFSe::PreencherTemplate(
          fb::engine::CompactXml(Modelo(aComponente, "envelope_soap.xml", false)), "envelope_soap.xml", mensagem);
      break;
    case TqbkEnvelopeTomadas::EnvSoapLoginSenha:
      // This envelope has three places: login, password and message. The first two are plain text
      // and are escaped; the message is already in its final form and goes in unchanged.
      envelope = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "envelope_soap.xml", true), "envelope_soap.xml",
                                                   fb::xml::escapeText(v_.Login), fb::xml::escapeText(v_.Senha),
                                                   mensagem);
      break;
  }
  return envelope;
}

std::string TqbkConsultarNotasTomadasAbrasf::Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                                    bool aSemQuebras) {
  std::string t;
  CarregarTemplateColecao(aComponente, aNome, t);
  // Done on the bare template, before any value is in it, so the caller's values are not searched
  // for the SOAP URI place.
  t = aComponente->PreencherSoapURI(t);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(t) : t;
}

// The length of aDocumento picks the template, while aTexto, its escaped form, is what gets
// written. 14 characters give "Cnpj.xml". For any other length, aDoc2 false gives "Cpf.xml", even
// for an empty document; aDoc2 true gives it for 11 characters and otherwise returns an empty
// fragment, so an absent provider leaves no element.
std::string TqbkConsultarNotasTomadasAbrasf::Doc(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                                 const std::string& aTexto, bool aDoc2) {
  std::string nome;
  if (aDocumento.size() == 14)
    nome = "Cnpj.xml";
  else if (!aDoc2 || aDocumento.size() == 11)
    nome = "Cpf.xml";
  else
    return std::string();
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, true), nome, aTexto);
}

std::string TqbkConsultarNotasTomadasAbrasf::FormaPropria(const TqbkFamiliaTomadas& f, const std::string& aForma,
                                                          const std::string& aValor) {
  // A namespace named by the city is its text, so it goes in escaped as an attribute value.
  const bool comNamespace = !f.Namespace.empty() || !f.ChaveNamespace.empty();
  // With a namespace the family's form has two places, namespace then value; without one it has a
  // single place for the value. The test uses the family's fields, so it matches the way
  // namespace_ was set.
  return comNamespace ? fb::formatMessage(aForma, fb::xml::escapeText(namespace_), aValor)
                      : fb::formatMessage(aForma, aValor);
}

std::string TqbkConsultarNotasTomadasAbrasf::Valor(TqbkCustomNFSe* c, const TqbkFamiliaTomadas& f,
                                                   TqbkValorTomadas aValor) {
  using V = TqbkValorTomadas;
  // Every value of the caller goes in as XML text (a "&" or "<" in a registration stays a
  // character of it); a family whose message is itself escaped text takes it escaped once more.
  const auto x = [&](const std::string& aTexto) {
    // "A&B" becomes "A&amp;B", and "A&amp;amp;B" where the message is itself escaped text.
    std::string t = fb::xml::escapeText(aTexto);
    return f.MensagemEscapada ? fb::xml::escapeText(t) : t;
  };
  const auto im = [&](const std::string& v) {
    // An empty registration leaves the element out instead of writing it empty.
    return v.empty() ? std::string() : "<InscricaoMunicipal>" + x(v) + "</InscricaoMunicipal>";
  };
  // The period templates are filled as XML; PeriodoEmissaoEscapado escapes the filled text.
  const auto periodo = [&](const char* nome) {
    return TqbkCustomNFSe::PreencherTemplate(Modelo(c, nome, true), nome, fb::xml::escapeText(v_.DI),
                                             fb::xml::escapeText(v_.DF));
  };
  std::string r;
  switch (aValor) {
    case V::Prestador: return x(v_.P);
    case V::InscricaoPrestador: return x(v_.PI);
    case V::Tomador: return x(v_.T);
    case V::DataInicial: return x(v_.DI);
    case V::DataFinal: return x(v_.DF);
    case V::Pagina: return x(v_.G);
    // Fills a place with nothing, which keeps the values after it in their own places.
    case V::Vazio: return std::string();
    case V::DocPrestador: return Doc(c, v_.P, x(v_.P), false);
    case V::DocTomador: return Doc(c, v_.T, x(v_.T), false);
    case V::Doc2Prestador: return Doc(c, v_.P, x(v_.P), true);
    case V::Doc2Tomador: return Doc(c, v_.T, x(v_.T), true);
    case V::ImPrestador: return im(v_.PI);
    case V::ImTomador: return im(v_.TI);
    case V::InscricaoPropriaPrestador: return v_.PI.empty() ? std::string() : FormaPropria(f, f.FormaInscricao, x(v_.PI));
    case V::InscricaoPropriaTomador: return v_.TI.empty() ? std::string() : FormaPropria(f, f.FormaInscricao, x(v_.TI));
    // A document that is not 14 characters long takes the CPF form.
    case V::DocumentoProprioPrestador: return FormaPropria(f, v_.P.size() == 14 ? f.FormaCnpj : f.FormaCpf, x(v_.P));
    case V::DocumentoProprioTomador: return FormaPropria(f, v_.T.size() == 14 ? f.FormaCnpj : f.FormaCpf, x(v_.T));
    case V::PeriodoEmissao: return periodo("PeriodoEmissao.xml");
    case V::PeriodoEmissaoEscapado: return TqbkCustomNFSe::EscaparXml(periodo("PeriodoEmissao.xml"));
    case V::PeriodoCompetencia: return periodo("PeriodoCompetencia.xml");
    case V::FiltroPeriodoEmissao:
      MontarFiltroPeriodoEmissao(c, x(v_.DI), r, x(v_.DF));
      // An empty default namespace would take the fragment's elements out of the message's
      // namespace. The form with a leading blank goes first, so that no stray blank is left in the
      // tag; the second pass takes those written without one.
      return fb::replaceAll(fb::replaceAll(r, " xmlns=\"\"", ""), "xmlns=\"\"", "");
    case V::FiltroTomador:
      // The taker's document has passed validarDocumento, so it has 14 or 11 characters. The CPF
      // form carries no registration, even when one was given.
      if (v_.T.size() == 14)
        MontarFiltroTomador(c, x(v_.T), r, x(v_.TI));
      else
        MontarFiltroTomadorCpf(c, x(v_.T), r);
      return r;
    // The provider stands as sender when it is given, otherwise the taker does.
    case V::Remetente: return x(fb::trim(v_.P).empty() ? v_.T : v_.P);
    case V::DocTomadorMaiusculo: {
      const char* nome = v_.T.size() == 11 ? "CPF.xml" : "CNPJ.xml";
      return TqbkCustomNFSe::PreencherTemplate(Modelo(c, nome, false), nome, x(v_.T));
    }
    case V::InscricaoTomadorPedido:
      if (v_.TI.empty()) return std::string();
      return TqbkCustomNFSe::RemoverQuebrasDeLinha(
          TqbkCustomNFSe::PreencherTemplate(Modelo(c, "Inscricao.xml", false), "Inscricao.xml", x(v_.TI)));
    case V::Login: return x(v_.Login);
    case V::Senha: return x(v_.Senha);
  }
  return std::string();
}

std::string TqbkConsultarNotasTomadasAbrasf::Assinar(TqbkCustomNFSe* aComponente, const TqbkFamiliaTomadas& f,
                                                     const std::string& aXml) {
  // A new signer for each call: the certificate and the accent setting come from the component,
  // while the node kind, Id attribute and reference come from the family.
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador.ModoAssinatura2 = 1;
  assinador.TipoNo = f.TipoNo;
  assinador.IdTag = f.AtributoId;
  return assinador.Assinar(aXml, f.Referencia);
}

void TqbkConsultarNotasTomadasAbrasf::MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente, const std::string& aInicio,
                                                                 std::string& aFiltro, const std::string& aFim) {
  // The result goes into the third argument, between the two dates, so callers must keep that
  // order.
  aFiltro = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "PeriodoEmissao.xml", true), "PeriodoEmissao.xml",
                                              aInicio, aFim);
}

void TqbkConsultarNotasTomadasAbrasf::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                                          std::string& aFiltro, const std::string& aInscricao) {
  const std::string cnpj = "<Cnpj>" + aDocumento + "</Cnpj>";
  // "Tomador.xml" has places for document and registration; without a registration,
  // "TomadorCnpj.xml" is used, which has one place. The arguments are put in as they are, so the
  // caller escapes them, as Valor does.
  if (!aDocumento.empty() && !aInscricao.empty())
    aFiltro = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "Tomador.xml", true), "Tomador.xml", cnpj, aInscricao);
  else
    aFiltro = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "TomadorCnpj.xml", true), "TomadorCnpj.xml", cnpj);
}

void TqbkConsultarNotasTomadasAbrasf::MontarFiltroTomadorCpf(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                                             std::string& aFiltro) {
  // The template's place takes the whole element, tag included, so the CNPJ template serves a CPF
  // too.
  aFiltro = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "TomadorCnpj.xml", true), "TomadorCnpj.xml",
                                              "<Cpf>" + aDocumento + "</Cpf>");
}

void TqbkConsultarNotasTomadasAbrasf::CarregarTemplateColecao(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                                              std::string& aTexto) {
  try {
    // The search goes by city key and collection name, so both must have been resolved before a
    // template is loaded.
    const std::string caminho = fb::engine::LocalizarArquivo(aComponente->GetDiretorioTemplates(),
                                                             aComponente->GetDiretorioEsquemas(), chaveCidade_, 1,
                                                             aNome, nomeColecao_);
    aTexto = aComponente->LoadTemplate(caminho);
  } catch (const std::exception& e) {
    throw EqbkNFSeLoadTemplateException(e.what());
  }
}

void TqbkConsultarNotasTomadasAbrasf::EnveloparConsultaTomadas(TqbkCustomNFSe* aComponente,
                                                               const std::string& aRequisicao, std::string& aEnvelope) {
  // The family is looked up again because this method is not given it; without one the common
  // envelope is used.
  const TqbkFamiliaTomadas* f = FamiliaTomadas(nomeColecao_);
  const char* nome = f && f->EnvelopeTomadas ? "envelope_soapTomadas.xml" : "envelope_soap.xml";
  aEnvelope = TqbkCustomNFSe::PreencherTemplate(fb::engine::CompactXml(Modelo(aComponente, nome, false)), nome,
                                                aRequisicao);
}

// ---- identifier ---------------------------------------------------------------------------------

std::string TqbkConsultarNotasTomadasAbrasf::ObterIdentificadorEnvio(const std::string& aXml) {
  // XML allows a declaration only at the start of a document, so those of embedded messages are
  // removed before the text is unwrapped and read.
  const std::string semCData = fb::engine::RemoveCData(semDeclaracoes(aXml));
  auto documento = [&](const std::string& aTexto) {
    std::string valor;
    // The CNPJ is tried before the CPF, and a blank value counts as not found.
    for (const std::string& xpath : {RetornaXPathCnpjTomador(), RetornaXPathCpfTomador()})
      if (LerValorXPath(aTexto, xpath, valor) && !fb::trim(valor).empty()) return fb::trim(valor);
    return std::string();
  };
  std::string id = documento(ExtrairCData(semCData));
  // A message carried as escaped text has no elements to select until it is unescaped, so this
  // second reading runs when the first finds nothing. If both fail, the identifier is empty.
  if (id.empty()) id = documento(DesescaparXml(semCData));
  return id;
}

// ---- send ---------------------------------------------------------------------------------------

std::string TqbkConsultarNotasTomadasAbrasf::EnviarRequisicao(TqbkCustomNFSe* aComponente,
                                                              const std::string& aRequisicao) {
  std::string resposta;
  EnviarSoapCidade(aComponente, RetornaTipoServico(), resposta, std::string(), RetornaNomeServico(), aRequisicao);
  return resposta;
}

void TqbkConsultarNotasTomadasAbrasf::EnviarSoapCidade(TqbkCustomNFSe* aComponente, int aTipo, std::string& aResposta,
                                                       const std::string& aAcao, const std::string& aServico,
                                                       const std::string& aRequisicao) {
  try {
    fb::IniFileCache& cache = fb::IniFileCache::instance();
    const auto locais = cache.get(ResolverCaminho(aComponente->GetArquivoLocais()));
    // Any environment other than akProducao uses the file of GetArquivoServidoresHom, so
    // production is reached by that one value alone.
    const auto servidores = cache.get(aComponente->GetAmbiente() != akProducao ? aComponente->GetArquivoServidoresHom()
                                                                               : aComponente->GetArquivoServidoresProd());
    TConfiguracoesWebService w;
    TqbkCustomNFSe::LerConfiguracoesWebService(*locais, *servidores, chaveCidade_, w);
    // The destination is built from the key of the queried city. It borrows the settings and both
    // files by pointer, so these locals must live until the send returns.
    TqbkDestinoSoap d;
    d.Cidade = chaveCidade_;
    d.Configuracoes = &w;
    d.Locais = locais.get();
    d.Servidores = servidores.get();
    d.HttpLibsPadrao = aComponente->GetHttpLibs();
    ObterUrlServicoColecao(aTipo, *servidores, d.Url, aServico);
    // Has to run before the send, which works with the connection object configured here.
    ConfigurarConexao(aComponente);
    aResposta = TqbkCustomNFSe::EnviarSoapDestino(GetKarstX(), d, aTipo, aRequisicao, aServico, aAcao,
                                                  RetornaOpcoesEnvio());
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // This type passes unchanged; the handler below would add the communication prefix to its
    // message a second time.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(kPrefixoComunicacao + std::string(e.what()));
  }
}

void TqbkConsultarNotasTomadasAbrasf::ObterUrlServicoColecao(int aTipo, const fb::IniFile& aServidores,
                                                             std::string& aUrl, const std::string& aServico) {
  aUrl = TqbkCustomNFSe::ObterUrlServicoCidade(aServidores, chaveCidade_, aTipo, aServico);
}

void TqbkConsultarNotasTomadasAbrasf::ConfigurarConexao(TqbkCustomNFSe* c) {
  // The settings are written into the object that GetKarstX returns by reference, so they remain
  // after this call. HTTP and signer settings get the same PIN and certificate data, which keeps
  // the connection and the signature on one certificate.
  fb::platform::TqbkNFSeKarstX& x = GetKarstX();
  fb::platform::THttpSettings& h = x.HttpSettings();
  fb::platform::TSignerSettings& s = x.SignerSettings();
  h.PinCode = s.PinCode = c->GetPinCode();
  h.Proxy = c->GetProxy();
  h.TipoCertificado = s.TipoCertificado = static_cast<int>(c->GetTipoCertificado());
  s.ArquivoElementosPermitidos = c->GetDiretorioTemplates();
  // Verification goes off only where the layer's own settings allow it as well.
  h.IgnoreInvalidCertificates = c->GetIgnoreInvalidCertificates();
  h.ConexaoSegura = c->GetConexaoSegura();
  h.TimeOut = c->GetTimeOut();
  h.Senha = c->GetSenha();
  h.Usuario = c->GetUsuario();
  x.TipoDocumento = "NFSE";
  const std::string nomes = c->GetCertStrings().Text();
  // Name, path and password of the certificate are copied just when the component has them; an
  // empty one leaves the value already in the settings.
  if (!nomes.empty()) h.NomeCertificado = s.NomeCertificado = nomes;
  if (!c->GetCaminhoCertificado().empty()) h.CaminhoCertificado = s.CaminhoCertificado = c->GetCaminhoCertificado();
  if (!c->GetSenhaCertificado().empty()) h.SenhaCertificado = s.SenhaCertificado = c->GetSenhaCertificado();
  h.ContentType = "text/xml; charset=\"utf-8\"";
}

// ---- ConsultarNotasTomadas_ViaProxy -------------------------------------------------------------

namespace {

// Proxy parameter -> parameter of "ConsultarNotasTomadas", in declaration order.
constexpr std::pair<const char*, const char*> kParametrosProxyTomadas[] = {
    {"NomeCidade", "NomeCidade"},
    {"DocumentoTomador", "DocumentoTomador"},
    {"IMTomador", "IMTomador"},
    {"DocumentoPrestadorConsulente", "DocumentoPrestador"},
    {"IMPrestadorConsulente", "IMPrestador"},
    {"DataInicial", "DataInicial"},
    {"DataFinal", "DataFinal"},
    {"Pagina", "Pagina"},
    {"Extras", "Extras"},
};

}  // namespace

void TqbkConsultarNotasTomadas_ProxyNFSeAbrasf::RegisterParams() {
  TqbkConsultaBase_ProxyNFSeAbrasf::RegisterParams();
  // Registers the first name of each pair; the second is needed when the values are copied.
  // "DocumentoPrestadorConsulente" here feeds "DocumentoPrestador" there.
  for (const auto& [proxy, comando] : kParametrosProxyTomadas) Parametros().RegistrarParametro(proxy);
}

void TqbkConsultarNotasTomadas_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNotasTomadas");
  // Every parameter is copied, an empty one too, so a value of an earlier run never stays behind.
  for (const auto& [proxy, comando] : kParametrosProxyTomadas)
    consulta->Parametros().SetValue(comando, Parametros().GetValue(proxy));
  // Calls the inner step directly, not Execute, so what Execute does around a run is not repeated
  // for the inner command. If it raises, the proxy's response is not set by this run.
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

}  // namespace fb::nfse
