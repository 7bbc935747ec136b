/*
 * Talks to a token-protected REST service in place of the base collection's SOAP. A command stores
 * its Extras and, for a query, its path in the item before it sends; the REST base then gets a
 * token from those Extras where one is needed, and posts the request if it is valid XML or
 * otherwise issues a GET on the stored path. The query and cancellation proxies copy their
 * parameters to the underlying command, run it and shape its reply. Batch and cancellation are
 * signed through AssinarSoftplan, which fills the command's signer from the component's
 * certificate settings.
 */
#include "fiscal/nfse/providers/qbkSoftplanCollection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/Format.h"
#include "common/Json.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::softplan {

namespace {

const char* const kDeclaracaoResposta = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// A message directly under xmlNfpse is how a refusal is recognised: the reply then holds a reason
// where a note would be.
const char* const kXPathMensagem = "//*[local-name()=\"xmlNfpse\"]/*[local-name()=\"message\"]";
// Compared whole with the service's message, accents and final stop included. With any other
// wording, an already cancelled note is reported as a failed cancellation.
const char* const kNotaJaCancelada = "A Nota Fiscal já está com a situação cancelada.";

std::mutex& MutexPausa() {
  static std::mutex m;
  return m;
}
// The replaceable pause, empty until one is set. It is built on first use, and it may be read or
// assigned only with MutexPausa held.
std::function<void(int)>& PausaToken() {
  static std::function<void(int)> pausa;
  return pausa;
}

void Pausar(int aMs) {
  std::function<void(int)> pausa;
  {
    // The function is copied under the lock and called outside it. A long pause thus does not
    // block DefinirPausaToken or other threads, and replacing the function meanwhile does not
    // destroy the one that is running.
    std::lock_guard l(MutexPausa());
    pausa = PausaToken();
  }
  if (pausa) {
    pausa(aMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
  }
}

// The text of the first node the XPath selects; empty when none or the text does not load.
std::string ValorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  fb::engine::LerValorXPath(aXml, aXPath, v);
  return v;
}

// An empty text is refused, so callers may convert the result without a further test. The lambda
// takes unsigned char because isdigit is undefined for negative values, which accented bytes can
// be.
bool SoDigitos(const std::string& aTexto) {
  return !aTexto.empty() &&
         std::all_of(aTexto.begin(), aTexto.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; });
}

// The batch or the cancellation signed by the command's own signer with the component's
// certificate: Id attribute, transform mode, further option, element and reference.
std::string AssinarSoftplan(TqbkCollectionItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aXml,
                            const std::string& aAtributoId, int aModo, int aOpcao, const std::string& aElemento,
                            const std::string& aReferencia) {
  fb::platform::TqbkNFSeKarstX& x = aItem.GetKarstX();
  // A reference to the settings of the command's own signer: whatever is not written here keeps
  // its earlier value. This is why the fields a signature depends on are set on each call, even
  // when only to empty or false.
  fb::platform::TSignerSettings& s = x.SignerSettings();
  s.TipoCertificado = static_cast<int>(aComponente->GetTipoCertificado());
  s.PinCode = aComponente->GetPinCode();
  // An empty path does not overwrite the one already in the settings, unlike the PIN, the password
  // and the name, which are always copied.
  if (!aComponente->GetCaminhoCertificado().empty()) s.CaminhoCertificado = aComponente->GetCaminhoCertificado();
  s.SenhaCertificado = aComponente->GetSenhaCertificado();
  s.NomeCertificado = aComponente->GetCertStrings().Text();
  // Must follow the certificate fields, which it checks, and comes before any signing, so a
  // certificate problem shows up on its own.
  x.VerificarCertificado();
  // Kept for the signer; it needs no list of its own.
  s.ArquivoElementosPermitidos = (std::filesystem::path(aComponente->GetDiretorioTemplates()) / "elementospermitidos.bin").string();
  s.AtributoId = aAtributoId;
  s.ModoTransformacao = aModo;
  s.Opcao = aOpcao;
  s.ElementoAssinar = aElemento;
  s.XPathAssinatura.clear();
  s.AssinaturaNoFimDoPai = false;
  return x.AssinarXml(aXml, aReferencia);
}

}  // namespace

// Passing an empty function brings the real sleep back.
void DefinirPausaToken(std::function<void(int)> aPausa) {
  std::lock_guard l(MutexPausa());
  PausaToken() = std::move(aPausa);
}

// Drops the punctuation of a formatted registration: "123.456-7" becomes "1234567". Other
// characters, blanks included, are kept.
std::string InscricaoSoftplan(const std::string& aInscricaoMunicipal) {
  std::string r;
  for (char ch : aInscricaoMunicipal)
    if (ch != '.' && ch != '-' && ch != '/') r += ch;
  return r;
}

// Accepts "-" or "/" and months or days of one digit. "2024/2/29" splits into 2024, 2 and 29; 2024
// is a leap year, so the limit is 28 + 1 = 29 and the result is "2024-02-29". "2023-2-29" is
// refused, as 29 exceeds 28. On refusal aData is left alone. Both arguments may be the same
// string, as in the query by date, because aTexto is read completely before aData is written.
bool NormalizarDataSoftplan(const std::string& aTexto, std::string& aData) {
  const std::vector<std::string> partes = fb::split(fb::replaceAll(fb::trim(aTexto), "/", "-"), '-');
  if (partes.size() != 3 || partes[0].size() != 4 || !SoDigitos(partes[0]) || !SoDigitos(partes[1]) ||
      !SoDigitos(partes[2]) || partes[1].size() > 2 || partes[2].size() > 2)
    return false;
  // stoi cannot fail here: the checks above leave four digits for the year and one or two for the
  // month and the day.
  const int ano = std::stoi(partes[0]), mes = std::stoi(partes[1]), dia = std::stoi(partes[2]);
  if (ano < 1 || mes < 1 || mes > 12 || dia < 1) return false;
  static const int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  if (dia > kDias[mes - 1] + (mes == 2 && bissexto ? 1 : 0)) return false;
  aData = fb::formatMessage("%.4d-%.2d-%.2d", ano, mes, dia);
  return true;
}

// Unescapes the whole reply so that its tags become elements, then escapes the content of the
// first message again, since its "<" and ">" are text. "&lt;message&gt;a &lt; b&lt;/message&gt;"
// first becomes "<message>a < b</message>" and ends as "<message>a &lt; b</message>". A text
// without "/message" comes back untouched, its escapes included.
std::string NormalizarMensagem(const std::string& aTexto) {
  if (aTexto.find("/message") == std::string::npos) return aTexto;
  std::string t = fb::replaceAll(fb::replaceAll(aTexto, "&gt;", ">"), "&lt;", "<");
  auto inicio = t.find("<message>");
  if (inicio == std::string::npos) return t;
  inicio += std::string("<message>").size();
  const auto fim = t.find("</message>", inicio);
  if (fim == std::string::npos) return t;
  std::string mensagem = t.substr(inicio, fim - inicio);
  mensagem = fb::replaceAll(fb::replaceAll(mensagem, "<", "&lt;"), ">", "&gt;");
  return t.substr(0, inicio) + mensagem + t.substr(fim);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSoftplan() {
  // ConsultarNfsePorIdentificacao and ConsultarNfsePorId are fetched by these names in the query
  // proxy by RPS, so an alias changed here must be changed there too.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSoftplan>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSoftplan>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSoftPlan>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSoftPlan>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSoftPlan>(), true},
      {"ConsultarNFSePorData", Comando<TqbkConsultarNFSePorDataSoftplan>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSoftplan>(), true},
      {"ConsultarNfsePorIdentificacao", Comando<TqbkConsultarNFSePorIdentificacaoSoftPlan>()},
      {"ConsultarNfsePorId", Comando<TqbkConsultarNFSeXmlPorIdSoftPlan>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSoftplan>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinSoftplan>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSoftPlan>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSoftPlan>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSoftPlan>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSoftPlan>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSoftPlan>(), true},
  };
}

void TqbkSoftplanCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSoftplan());
}

// ---- the REST base ---------------------------------------------------------------------------------

int TqbkSoftplanItem::TimeOutRest() { return GetDados().TimeOut.value_or(kTimeOutRest); }

void TqbkSoftplanItem::DefinirCaminho(std::vector<std::string> aSegmentos,
                                      std::vector<std::pair<std::string, std::string>> aConsulta) {
  // Path and query stay in the item until the next call replaces them. They are used only by a
  // GET; a POST ignores them.
  segmentos_ = std::move(aSegmentos);
  consulta_ = std::move(aConsulta);
}

std::string TqbkSoftplanItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  std::string resposta;
  // For a query, aRequisicao is not what is sent: it is a readable form of the path, and its part
  // here is to fail the XML test and so lead to the GET.
  EnviarRequisicaoRest(aComponente, url, resposta, ComToken(), aRequisicao);
  return resposta;
}

std::string TqbkSoftplanItem::ObterIdentificadorEnvio(const std::string& aXml) {
  // "/" and "?" cannot stand in file names on every platform, and the identifier goes into the
  // names of the logs. "2024-01-01/2024-01-31?pagina=2" becomes "2024-01-01_2024-01-31_pagina=2".
  std::string id = aXml;
  std::replace(id.begin(), id.end(), '/', '_');
  std::replace(id.begin(), id.end(), '?', '_');
  return id;
}

void TqbkSoftplanItem::EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                            std::string& aResposta, bool aComToken, const std::string& aRequisicao) {
  // Whatever fails inside the call, the token included, reaches the caller as a failure of the
  // communication, its message after the prefix.
  try {
    EnviarRequisicaoRestSemTratar(aComponente, aUrl, aResposta, aComToken, aRequisicao);
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // Already a communication failure, so it passes as it is; wrapped again, its message would
    // carry the prefix twice.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string("Ocorreu um erro durante a comunicação com o servidor: ") +
                                                   e.what());
  }
}

void TqbkSoftplanItem::EnviarRequisicaoRestSemTratar(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                                     std::string& aResposta, bool aComToken,
                                                     const std::string& aRequisicao) {
  TqbkRequisicaoRest r;
  r.Url = aUrl;
  r.TimeOut = TimeOutRest();
  if (aComToken) {
    r.Autenticacao = TqbkAutenticacaoRest::Token;
    // Each send gets its own token, from the Extras stored in the item. SetExtras must therefore
    // have run before, or the password would be looked for in the wrong text.
    r.Segredo = ObterToken(aComponente, extras_);
  }
  // The form of the request chooses the method: a batch or a cancellation is valid XML and is
  // posted, while a number or a path such as "55/1234" is not.
  if (fb::engine::IsValidXml(aRequisicao)) {
    r.Metodo = "POST";
    r.Corpo = aRequisicao;
    r.TipoConteudo = "application/xml; charset=utf-8";
    // The declaration is removed from the reply to a POST, which may later be nested in a summary,
    // where a declaration is not allowed. The reply to a GET keeps its text.
    aResposta = fb::replaceAll(ConferirMensagemDoServico(EnviarRest(aComponente, r).Corpo), kDeclaracaoResposta, "");
    return;
  }
  // Each value of the path is a segment of its own, encoded; the separators stay.
  r.Metodo = "GET";
  r.Segmentos = segmentos_;
  r.Consulta = consulta_;
  aResposta = ConferirMensagemDoServico(EnviarRest(aComponente, r).Corpo);
}

std::string TqbkSoftplanItem::ObterToken(TqbkCustomNFSe* aComponente, const std::string& aExtras) {
  std::string senha, clientId, clientSecret;
  // Only the password is mandatory in the Extras. The client's id and secret may be left out
  // there.
  LerParametroExtra(aExtras, "Senha", true, senha);
  LerParametroExtra(aExtras, "client_id", false, clientId);
  LerParametroExtra(aExtras, "client_secret", false, clientSecret);
  senha = fb::trim(senha);
  clientId = fb::trim(clientId);
  clientSecret = fb::trim(clientSecret);
  // The caller's values win; the city's keys only fill in those that are missing or blank.
  if (clientId.empty()) clientId = fb::trim(LerChaveCidade(aComponente, "client_id"));
  if (clientSecret.empty()) clientSecret = fb::trim(LerChaveCidade(aComponente, "client_secret"));
  // The password and the client's secret go to the peer only, as fields of the form; the token
  // comes back as the reply's access_token: every log and message of the run masks them there,
  // and the data a failure names shows the mask in their places.
  for (const char* campo : {"Senha", "ClientSecret"}) fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::field(campo));
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::jsonMember("access_token"));
  const std::string inscricao = InscricaoSoftplan(aComponente->GetInscricaoMunicipal());
  const std::string mascara = fb::engine::kMascaraSegredo;
  // Serves the error message only and is never sent. An empty password or secret is shown empty
  // and not masked, so the message still tells which value was missing.
  const std::string corpo = "IM=" + inscricao + "§Senha=" + (senha.empty() ? senha : mascara) + "§ClientId=" + clientId +
                            "§ClientSecret=" + (clientSecret.empty() ? clientSecret : mascara);

  TqbkRequisicaoRest r;
  r.Url = aComponente->ObterUrlServico(8, "Token");
  r.TimeOut = TimeOutRest();
  r.TipoConteudo = "application/x-www-form-urlencoded";
  // Each value is encoded on its own, so an "&" or "=" inside a password cannot start a new field
  // of the form.
  r.Corpo = "IM=" + CodificarUrl(inscricao) + "&Senha=" + CodificarUrl(senha) + "&ClientId=" + CodificarUrl(clientId) +
            "&ClientSecret=" + CodificarUrl(clientSecret);
  std::string resposta, token;
  // Tries again while the reply holds no token. The pause comes before each attempt but the first,
  // so n attempts cost at most n - 1 pauses. An exception from the call is not caught here and
  // ends the attempts at once.
  for (int tentativa = 1; tentativa <= kTentativasToken && token.empty(); ++tentativa) {
    if (tentativa > 1) Pausar(kPausaTokenMs);
    resposta = EnviarRest(aComponente, r).Corpo;
    // A reply that is no JSON, is no object or has a token that is not a string leaves the token
    // empty and counts as a failed attempt.
    const std::optional<nlohmann::json> j = fb::LerJsonSeValido(resposta);
    if (j && j->is_object() && j->contains("access_token") && (*j)["access_token"].is_string())
      token = (*j)["access_token"].get<std::string>();
  }
  if (token.empty())
    throw EqbkNFSeCheckParams(
        "Erro ao obter o token da Api de Florianópolis. Verifique seus dados e refaça a operação, dados utilizados: \"" +
        corpo + "\". O retorno da requisição para obter o token foi: " + resposta);
  return token;
}

// ---- the REST commands -----------------------------------------------------------------------------

TqbkEnviarLoteRPSSoftplan::TqbkEnviarLoteRPSSoftplan()
    : TqbkSoftplanItem({.NomeServico = "", .PrefixoArquivoLog = "enviar_lote_rps_", .TipoServico = 0,
                        .Parametros = std::vector<std::string>{"XML", "Extras"}}) {}

std::string TqbkEnviarLoteRPSSoftplan::MontarXMLEnvio(TqbkCustomNFSe*) {
  // Stored while the message is being built, since the token is fetched later, during the send.
  SetExtras(Parametros().GetValue("Extras"));
  return Parametros().GetValue("XML");
}

std::string TqbkEnviarLoteRPSSoftplan::ObterIdentificadorEnvio(const std::string& aXml) {
  return ValorXPath(aXml, "//*[local-name()=\"identificacao\"]");
}

TqbkConsultarNFSeSoftplan::TqbkConsultarNFSeSoftplan()
    : TqbkSoftplanItem({.NomeServico = "", .PrefixoArquivoLog = "consultar_nfse_resposta_", .TipoServico = 4,
                        .Parametros = std::vector<std::string>{"XML", "NumeroNFSe", "Extras"}}) {}

void TqbkConsultarNFSeSoftplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero, extras;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  SetExtras(extras);
  // The number is handed over twice: as the path segment that forms the address, and below as the
  // text of the request, from which the log identifier comes.
  DefinirCaminho({numero});
  ExecutarEnvio(aComponente, numero);
}

TqbkConsultarNFSePorIdentificacaoSoftPlan::TqbkConsultarNFSePorIdentificacaoSoftPlan()
    : TqbkSoftplanItem({.NomeServico = "NFSeConsultarNfsePorIdentificacao",
                        .PrefixoArquivoLog = "consultar_nfse_por_identificacao_", .TipoServico = 8,
                        .Parametros = std::vector<std::string>{"identificacao", "Extras"}}) {}

void TqbkConsultarNFSePorIdentificacaoSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string identificacao, extras;
  Parametros().GetValueChecked("identificacao", true, identificacao, std::string());
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  SetExtras(extras);
  DefinirCaminho({identificacao});
  ExecutarEnvio(aComponente, identificacao);
}

TqbkConsultarNFSeXmlPorIdSoftPlan::TqbkConsultarNFSeXmlPorIdSoftPlan()
    : TqbkSoftplanItem({.NomeServico = "NFSeConsultarNfsePorId", .PrefixoArquivoLog = "consultar_nfse_por_id_",
                        .TipoServico = 8, .Parametros = std::vector<std::string>{"id", "IMPrestador"}}) {}

void TqbkConsultarNFSeXmlPorIdSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string id;
  Parametros().GetValueChecked("id", true, id, std::string());
  const std::string prestador = Parametros().GetValue("IMPrestador");
  // This command has no Extras parameter, so the item's Extras are set empty instead of keeping an
  // earlier value.
  SetExtras(std::string());
  DefinirCaminho({id, prestador});
  // Id "55" and registration "1234" give the text "55/1234", and so the identifier "55_1234"; the
  // address itself is made of the two segments above.
  ExecutarEnvio(aComponente, id + "/" + prestador);
}

TqbkConsultarNFSePorDataSoftplan::TqbkConsultarNFSePorDataSoftplan()
    : TqbkSoftplanItem({.NomeServico = "NFSeConsultarNfsePorData", .PrefixoArquivoLog = "consultar_nfse_por_data_resposta_",
                        .TipoServico = 8,
                        .Parametros = std::vector<std::string>{"DataInicial", "DataFinal", "Pagina", "Extras"}}) {}

void TqbkConsultarNFSePorDataSoftplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string inicial, final_;
  Parametros().GetValueChecked("DataInicial", true, inicial, std::string());
  Parametros().GetValueChecked("DataFinal", true, final_, std::string());
  if (!NormalizarDataSoftplan(inicial, inicial) || !NormalizarDataSoftplan(final_, final_))
    throw EqbkNFSeCheckParams(
        "O parametro DataInicial ou DataFinal está invalido. Deve ser preenchido no formato: yyyy-mm-dd");
  // A blank page counts as no page: the query then goes out with the two dates alone.
  const std::string pagina = fb::trim(Parametros().GetValue("Pagina"));
  // The page goes into the address: digits only.
  if (!pagina.empty() && !SoDigitos(pagina))
    throw EqbkNFSeCheckParams("O parametro Pagina está invalido. Deve ser preenchido somente com dígitos.");
  SetExtras(Parametros().GetValue("Extras"));
  std::string texto = inicial + "/" + final_;
  if (pagina.empty()) {
    DefinirCaminho({inicial, final_});
  } else {
    // This text is for the request's identifier only. In the address the page is a query pair of
    // its own, so it is encoded apart from the dates.
    texto += "?pagina=" + pagina;
    DefinirCaminho({inicial, final_}, {{"pagina", pagina}});
  }
  ExecutarEnvio(aComponente, texto);
}

TqbkCancelarNFSeSoftPlan::TqbkCancelarNFSeSoftPlan()
    : TqbkSoftplanItem(
          {.NomeServico = "", .PrefixoArquivoLog = "cancelar_nfse_", .TipoServico = 5,
           .Parametros = std::vector<std::string>{"NumeroNFSe", "NumeroAEDF", "CodigoVerificacao", "Extras"}}) {}

std::string TqbkCancelarNFSeSoftPlan::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string aedf = Parametros().GetValue("NumeroAEDF");
  const std::string numero = Parametros().GetValue("NumeroNFSe");
  const std::string codigo = Parametros().GetValue("CodigoVerificacao");
  const std::string extras = Parametros().GetValue("Extras");
  try {
    std::string motivo;
    LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
    motivo = fb::trim(motivo);
    // The reason is optional for the caller but has a place in the message, so a missing or blank
    // one gets this standard text.
    if (motivo.empty()) motivo = "NFSe cancelada a pedido do prestador.";
    SetExtras(extras);
    const std::string nome = "CancelarNfse.xml";
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    // The values are texts of the message: escaped, so a reason with "&" or "<" stays one text.
    std::string xml = TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(numero), EscaparXml(motivo),
                                                       EscaparXml(aedf), EscaparXml(numero), EscaparXml(codigo));
    // Accents and special characters are treated before signing; any change to the text after the
    // signature could invalidate it.
    xml = TratarCaracteres(xml, true);
    // The signature refers to the order by its Id: for note 15 the reference is "canc_15". If the
    // form of the Id in the template changes, this prefix has to follow.
    return AssinarSoftplan(*this, aComponente, xml, "Id", 1, 1, "xmlCancelamentoNfpse", "canc_" + numero);
  } catch (const std::exception& e) {
    // Failures of the template, the Extras or the signature all leave as one exception type, with
    // only the message kept.
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSeSoftPlan::ObterIdentificadorEnvio(const std::string& aXml) {
  // The order may be wrapped in CDATA, where its elements are out of reach for XPath, so that is
  // taken out before the note's number is read.
  return ValorXPath(ExtrairCData(aXml), "//*[local-name()=\"nuNotaFiscal\"]");
}

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaSoftplan::RetornaQuebraDeLinhaPadrao() { return std::string(); }

void TqbkExtractEscapedContentSoftPlan::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
}

void TqbkExtractEscapedContentSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    std::string xml;
    // The XML is optional and is handed back as it came: nothing is unescaped at this point.
    Parametros().GetValueChecked("XML", false, xml, std::string());
    SetResponse(xml);
  } catch (const EqbkNFSeException&) {
    SetResponse("Consulta de NFSe não retornou nota, verifique o número informado.");
  }
}

std::string TqbkGerarRegisterXmlNFSeSoftPlan::ComandoNodeRps() { return "//*[local-name()=\"xmlProcessamentoNfpse\"]"; }
std::string TqbkGerarRegisterXmlNFSeSoftPlan::ComandoNodeNfse() { return "//*[local-name()=\"xmlNfpse\"]"; }
std::string TqbkGerarRegisterXmlNFSeSoftPlan::ComandoNodeNfsePorIndice() { return ComandoNodeNfse(); }

// ---- the batch's signature -------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSe_QuoinSoftplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    std::string xml, extras;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    // Extras are demanded only in production, where AssinarXmlLote takes the AEDF number from
    // them. Asking here stops the command before the batch is touched.
    if (aComponente->GetAmbiente() == akProducao) Parametros().GetValueChecked("Extras", true, extras, std::string());
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinar_ProxyNFSe_QuoinSoftplan::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akProducao) {
    std::string aedf;
    LerParametroExtra(Parametros().GetValue("Extras"), "numeroAEDF", true, aedf);
    aedf = fb::trim(aedf);
    // The present number is read only to rebuild the exact element to replace. With "000" in the
    // batch and "12345" in the Extras, "<numeroAEDF>000</numeroAEDF>" becomes
    // "<numeroAEDF>12345</numeroAEDF>"; an empty element is filled the same way. This has to
    // happen before the signature. Outside production the batch keeps the number it came with.
    const std::string antigo = ExtrairConteudoTag("numeroAEDF", aXml);
    aXml = fb::replaceAll(aXml, "<numeroAEDF>" + antigo + "</numeroAEDF>", "<numeroAEDF>" + EscaparXml(aedf) + "</numeroAEDF>");
  }
  const std::string tratado = TratarCaracteres(aXml, true);
  // Unlike the cancellation, the batch is signed with no Id attribute and an empty reference. The
  // signed text replaces the caller's only on success, as a failure throws before the assignment.
  aXml = AssinarSoftplan(*this, aComponente, tratado, "", 3, 2, "xmlProcessamentoNfpse", "");
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSoftPlan::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

void TqbkConsultarLote_ProxyNFSeSoftPlan::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para Florianópolis - SP");
}

void TqbkEnviarSincrono_ProxyNFSeSoftplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeSoftplan::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

std::string TqbkEnviarSincrono_ProxyNFSeSoftplan::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  // Normalised before the test below: a message that arrives escaped is no element yet, and the
  // XPath would miss the refusal.
  const std::string resposta = NormalizarMensagem(TratarRespostaSincrona(aComponente, aResposta));
  if (!ValorXPath(resposta, kXPathMensagem).empty()) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, resposta);
}

std::string TqbkEnviarSincrono_ProxyNFSeSoftplan::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  // Without the header option the caller gets the normalised reply alone, with no summary around
  // it.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  std::string xml = RestaurarQuebrasDeLinha(aComponente, aResposta);
  std::string tipo;
  if (fb::xml::Document::isWellFormed(xml)) {
    xml = ObterElementoRaiz(xml);
    // A note with a series number decides for "LoteNotas" before any message is looked at. Without
    // one, a message gives "ListaErros", and a reply with neither is "undefined".
    tipo = !ValorXPath(xml, "//*[local-name()=\"xmlNfpse\"]/*[local-name()=\"numeroSerie\"]").empty() ? "LoteNotas"
           : !ValorXPath(xml, kXPathMensagem).empty()                                                   ? "ListaErros"
                                                                                                       : "undefined";
  } else {
    // A reply that is not well formed is judged by its closing tags, plain or escaped. With none,
    // as in a bare sentence, it is taken for an error text; otherwise the type stays empty.
    tipo = xml.find("</") == std::string::npos && xml.find("&lt;/") == std::string::npos ? "ListaErros" : "";
  }
  return "<EnviarLoteSincrono><Header><TipoRetorno>" + tipo + "</TipoRetorno></Header><EnvioLoteSincrono>" + xml +
         "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

void TqbkConsultarNota_ProxyNFSeSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  // The proxy calls the number NumeroNota and the command calls it NumeroNFSe. The command belongs
  // to the component, so its pointer is not released here.
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string extras;
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  TqbkCollectionItem* identificacao = aComponente->ObterComando("ConsultarNfsePorIdentificacao");
  // The RPS is identified by number and series joined by "_": number 15 of series "A" is asked for
  // as "15_A".
  identificacao->Parametros().SetValue("identificacao",
                                       Parametros().GetValue("NumeroRPS") + "_" + Parametros().GetValue("SerieRPS"));
  identificacao->Parametros().SetValue("Extras", extras);
  identificacao->InternalExecute(aComponente);
  const std::string resposta = identificacao->GetResponse();
  // An answer that is no JSON object (an error page, a JSON nested past what is read) is no
  // "nothing found": the query did not get the service's answer.
  std::string motivo = "o retorno não é um objeto JSON";
  const std::optional<nlohmann::json> j = fb::LerJsonSeValido(resposta, &motivo);
  if (!j || !j->is_object()) RecusarResposta(motivo, resposta);
  const auto notas = j->find("notas");
  // A valid answer without notes is no error: the response is left empty, which is how the caller
  // learns that nothing was found.
  if (notas == j->end() || !notas->is_array() || notas->empty()) {
    SetResponse(std::string());
    return;
  }
  // Only the first note is followed up. It is turned back into text because LerCampoNota takes a
  // text and parses it itself.
  const std::string nota = notas->front().dump();
  const std::string id = LerCampoNota(nota, "id");
  const std::string prestador = LerCampoNota(nota, "cmcPrestador");
  TqbkCollectionItem* porId = aComponente->ObterComando("ConsultarNfsePorId");
  porId->Parametros().SetValue("id", id);
  porId->Parametros().SetValue("IMPrestador", prestador);
  // A second request: the first one only located the note, and this one fetches it by its id and
  // the provider's registration.
  porId->InternalExecute(aComponente);
  SetResponse(porId->GetResponse());
}

// Accepts a field written as text or as a number: "55" and 55 both give 55, since dump puts no
// quotes around a number. Null, boolean and nested values count as missing, and so does an empty
// text; all of them throw, so the query by id never starts with half a key.
std::string TqbkConsultarNFSePorRPS_ProxyNFSeSoftPlan::LerCampoNota(const std::string& aNota, const std::string& aCampo) {
  const std::optional<nlohmann::json> j = fb::LerJsonSeValido(aNota);
  std::string valor;
  if (j && j->is_object() && j->contains(aCampo)) {
    const nlohmann::json& v = (*j)[aCampo];
    if (v.is_string()) {
      valor = v.get<std::string>();
    } else if (v.is_number()) {
      valor = v.dump();
    }
  }
  if (valor.empty())
    throw CreateFmt<EqbkNFSeUnknownException>("Não foi encontrado o campo \"%s\" na nota consultada", aCampo);
  return valor;
}

void TqbkCancelarNota_ProxyNFSeSoftPlan::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"Extras", "ChaveNota", "NumeroAEDF", "NumeroNFSe", "CodigoVerificacao"})
    Parametros().RegistrarParametro(nome);
}

void TqbkCancelarNota_ProxyNFSeSoftPlan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The position fixes the meaning: 0 is the AEDF number, 1 the note's number and 2 the
  // verification code. A different order would put the values into the wrong elements of the
  // cancellation.
  const std::string aedf = ObterValorChave(0);
  const std::string numero = ObterValorChave(1);
  const std::string codigo = ObterValorChave(2);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  cancelar->Parametros().SetValue("NumeroAEDF", aedf);
  cancelar->Parametros().SetValue("NumeroNFSe", numero);
  cancelar->Parametros().SetValue("CodigoVerificacao", codigo);
  cancelar->InternalExecute(aComponente);
  // The reply is classified before the description is blanked, and the blanking below then works
  // on the plain reply and on the summary alike.
  std::string r = MontarRetornoCancelamento(aComponente, cancelar->GetResponse());
  // The note's service description is left out of the answer: its element stays, emptied, and
  // nothing else of the answer changes.
  const std::string descricao = ExtrairConteudoTag("descricaoServico", r);
  if (!descricao.empty())
    r = fb::replaceAll(r, "<descricaoServico>" + descricao + "</descricaoServico>", "<descricaoServico></descricaoServico>");
  SetResponse(r);
}

bool TqbkCancelarNota_ProxyNFSeSoftPlan::NotaJaCancelada(const std::string& aResposta) {
  return ValorXPath(aResposta, "//*[local-name()=\"message\"]") == kNotaJaCancelada;
}

std::string TqbkCancelarNota_ProxyNFSeSoftPlan::MontarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // A reply that is no XML (an error page) goes escaped, so the document stays well-formed.
  const bool xmlValido = fb::xml::Document::isWellFormed(aResposta);
  const std::string xml = xmlValido ? ObterElementoRaiz(aResposta) : EscaparXml(aResposta);
  std::string cancelada = "undefined", obs;
  const std::string mensagem = xmlValido ? ValorXPath(xml, "//*[local-name()=\"message\"]") : std::string();
  // A date of cancellation or the "already cancelled" message both count as success, so repeating
  // a cancellation still answers "true". This test must come before the one on the message, which
  // would otherwise report that same reply as "false".
  if (xmlValido && (!ValorXPath(xml, "//*[local-name()=\"dataCancelamento\"]").empty() || NotaJaCancelada(xml))) {
    cancelada = "true";
  } else if (!mensagem.empty()) {
    // Any other message is taken as the reason for the refusal. A reply that is no XML has no
    // message read from it, so it stays "undefined", with its escaped text inside Cancelamento.
    cancelada = "false";
    obs = mensagem;
  }
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::softplan
