/*
 * Builds the command list of the SIL provider and the requests and answers of its commands. A
 * proxy command copies its parameters into the matching service command, runs it and turns the
 * reply into what the caller gets. Credentials come from the Extras text and are sent as user and
 * password hash, and each value placed in a template is escaped first. The protocol is the whole
 * receipt as XML or, on request, four parts joined by "_" that the lot query turns back into XML.
 * Pointer files are written under registration and RPS number, and the print register finds the
 * sent nfd again by that same pair.
 */
#include "fiscal/nfse/providers/qbkSILCollection.h"

#include <exception>
#include <filesystem>
#include <memory>

#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkHashUtils.h"

namespace fb::nfse::sil {

namespace {

// The four-digit sample password of the help texts.
const char* const kSenhaExemplo = "1234";
// Matching by local name finds the nfd whatever namespace or prefix the message uses.
const char* const kXPathNfd = "//*[local-name()=\"nfd\"]";

// The value is trimmed, and the callers below take an empty result as a key not given, which is
// when their fallbacks apply.
std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return fb::trim(v);
}

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are removed from the template alone, before filling, so those inside a value
  // survive. Values are placed in order and not escaped here: callers pass them through xmlTexto.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The ASCII letters upper-cased, every other character as it is.
std::string maiusculasAscii(std::string aTexto) {
  // Only bytes from "a" to "z" change, so "abc1é" becomes "ABC1é" and the bytes of an accented
  // letter stay whole. The password hash depends on this exact rule.
  for (char& ch : aTexto)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return aTexto;
}

std::string xmlTexto(const std::string& aValor) { return TqbkCustomNFSe::EscaparXml(aValor); }

// The text of the first node the XPath selects ("" when none or the text does not load).
std::string valor(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  LerValorXPath(aXml, aXPath, v);
  return v;
}

// The city's "CancelamentoHabilitado" as a boolean: a number (0 false), or "true"/"false" in any
// case.
bool cancelamentoHabilitado(const TqbkCustomNFSe* aComponente) {
  // A city without the key reads as "0", so cancellation is off unless it is turned on.
  const std::string v = fb::trim(LerChaveCidade(aComponente, "CancelamentoHabilitado", "0"));
  if (fb::iequals(v, "true")) return true;
  if (fb::iequals(v, "false")) return false;
  try {
    std::size_t fim = 0;
    const long long n = std::stoll(v, &fim);
    // The whole text must be a number: "1" gives true, while "1x" stops after one of its two
    // characters and falls through to the error. Empty or overflowing text makes stoll throw and
    // ends at the same error.
    if (fim == v.size()) return n != 0;
  } catch (const std::exception&) {
  }
  throw CreateFmt<EqbkNFSeException>("Valor inválido na chave CancelamentoHabilitado da cidade %s: \"%s\"",
                                     aComponente->GetCidade(), v);
}

// The document under the mask "00.000.000/0000-00": each "0" takes the next character, the other
// characters are written as they are (a shorter document leaves blanks).
std::string mascaraCnpj(const std::string& aDocumento) {
  // With 14 digits, "12345678000195" becomes "12.345.678/0001-95". Characters beyond the
  // fourteenth are dropped, since the mask has no place for them.
  const std::string mascara = "00.000.000/0000-00";
  std::string r;
  std::size_t i = 0;
  for (char m : mascara) {
    if (m == '0')
      r += i < aDocumento.size() ? aDocumento[i++] : ' ';
    else
      r += m;
  }
  return r;
}

void executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) { aComando->InternalExecute(aComponente); }

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::string ObterCpfUsuarioSIL(const std::string& aExtras) {
  // CpfUsuario wins when both keys are given; Login is read only when it is empty.
  std::string usuario = extra(aExtras, "CpfUsuario");
  if (usuario.empty()) usuario = extra(aExtras, "Login");
  return usuario;
}

std::string MensagemCredenciaisSIL() {
  return std::string(
             "Para cidades padrão SIL é necessário incluir os parâmetros Extras CpfUsuario e Senha. Ex: "
             "CpfUsuario=01234567890;Senha=") +
         kSenhaExemplo + " ou Login=01234567890;Senha=" + kSenhaExemplo +
         ". Opcionalmente pode-se usar CpfUsuario e HashSenha. Ex: "
         "CpfUsuario=01234567890;HashSenha=pR7vK2mWq9ZtL4xN8cJ3hY6bFd0=";
}

void ObterCredenciaisSIL(const std::string& aExtras, std::string& aUsuario, std::string& aHash) {
  // HashSenha wins over Senha. The password is upper-cased before it is hashed, so "abc1" and
  // "ABC1" give the same hash. Both outputs are written before the check, so after an exception
  // they may hold only one of the two values.
  aUsuario = ObterCpfUsuarioSIL(aExtras);
  const std::string senha = extra(aExtras, "Senha");
  aHash = extra(aExtras, "HashSenha");
  // Only the hash is sent, and it is as good as the password: the hashSenha element's content
  // appears in no log or message.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("hashSenha"));
  if (aHash.empty() && !senha.empty()) aHash = CalcularSHA1Base64(maiusculasAscii(senha));
  // A user alone or a hash alone is not enough; both must be there or the request is not built.
  if (aUsuario.empty() || aHash.empty()) throw EqbkNFSeCheckParams(MensagemCredenciaisSIL());
}

std::string MensagemHomologacaoSIL() {
  return std::string(
             "Não existem servidores de Homologação para esse município.\r\n"
             "Para testar a comunicação, utilize as seguintes configurações:\r\n"
             "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao\r\n"
             "Tx2: InscricaoMunicipalEmissor=4546565; CodAtividade=0709\r\n"
             "QuillNfse: InscricaoMunicipalPrestador=4546565; CodigoTributacaoMunicipio=0709\r\n"
             "Parâmetros Extras para envio: CpfUsuario=55555555555;Senha=") +
         kSenhaExemplo + " ou Login=55555555555;Senha=" + kSenhaExemplo +
         "\r\nCpfUsuario=55555555555;HashSenha=Wm3qT8vYc1NzK5rHd2LpX7gJs4E=";
}

void RecusarHomologacaoSIL(TqbkCustomNFSe* aComponente) {
  // A null component is let through; only one set to homologation is refused.
  if (aComponente && aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(MensagemHomologacaoSIL());
}

bool ProtocoloSimplificadoSIL(const std::string& aExtras) {
  const std::string v = extra(aExtras, "ProtocoloSimplificado");
  // Just these two spellings turn the switch on: "TRUE" or "1" leaves it off.
  return v == "true" || v == "True";
}

std::string ObterInscricaoTimbreSIL(const std::string& aTimbre) {
  // The registration is the third item of the comma-separated line when that item is made of
  // digits only, otherwise the first. "Rua A, 10, 4546565" gives "4546565"; "4546565, Centro" has
  // two items and gives the first. The result loses its mask so that it can be compared with a
  // pointer key.
  const std::vector<std::string> itens = fb::split(aTimbre, ',');
  std::string item = itens.empty() ? std::string() : fb::trim(itens[0]);
  if (itens.size() >= 3) {
    const std::string terceiro = fb::trim(itens[2]);
    if (!terceiro.empty() && terceiro.find_first_not_of("0123456789") == std::string::npos) item = terceiro;
  }
  return RemoverMascaraNumero(item);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSIL() {
  // CorrigirXml stands here twice. The later row is the one with the third field set, and it has
  // to stay after the row it concerns. ConsultarNFSe and ConsultarNota_ViaProxy share one class,
  // so a change to it reaches both.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSIL>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSIL>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumSIL>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSIL>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSIL>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSIL>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"CancelarNFSe", Comando<TqbkCancelarNfseSIL>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSIL>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlSIL>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSIL>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSIL>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSIL>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSIL>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSIL>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSIL>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNFSeSIL>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSIL>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkSILCollection::RegisterItems() {
  // The base registers first, then the provider's own rows are added.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSIL());
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

TqbkEnviarLoteRPSSIL::TqbkEnviarLoteRPSSIL()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "RecepcionarLoteRps.xml", 0,
                               std::vector<std::string>{"XML", "Extras"}, "", kTimeOutSIL}) {}

std::string TqbkEnviarLoteRPSSIL::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Homologation and missing credentials are refused before the lot is even looked at.
  RecusarHomologacaoSIL(aComponente);
  std::string usuario, hash;
  ObterCredenciaisSIL(Parametros().GetValue("Extras"), usuario, hash);
  // The published lot holds one nfd: a lot of more could never be taken, so it is not sent.
  fb::engine::TqbkXPath lote;
  try {
    lote.LoadXML(aXml);
    // One nfd, or none, goes on; two or more throw. The throw happens inside the try, which is why
    // its type is caught first and passed on: the general catch below would swallow it.
    if (lote.SelectNodes(kXPathNfd) && lote.GetNodeList().size() > 1)
      throw EqbkNFSeOperacaoIndisponivelException(kMensagemLoteSIL);
  } catch (const EqbkNFSeOperacaoIndisponivelException&) {
    throw;
  } catch (const std::exception&) {
    // Not XML: sent as given, the service answers it.
  }
  // The lot travels as the text of the operation's part.
  return preencher(aComponente, RetornaNomeArquivoTemplate(),
                   {xmlTexto(usuario), xmlTexto(hash), xmlTexto(aComponente->ObterCodigoIBGE()), xmlTexto(aXml)});
}

void TqbkEnviarLoteRPSSIL::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The output is cleared first, so a lot without an nfd leaves it empty and keys of an earlier
  // call never remain.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(kXPathNfd)) return;
  const int quantidade = static_cast<int>(doc.GetNodeList().size());
  // XPath positions start at 1. The brackets around the nfd search make the index count over the
  // whole document; without them it would count among siblings only.
  for (int i = 1; i <= quantidade; ++i) {
    std::string valores[2];
    const char* const nomes[2] = {"inscricaomunicipalemissor", "numerort"};
    for (int k = 0; k < 2; ++k) {
      if (!doc.SelectNode(fb::formatMessage("(//*[local-name()=\"nfd\"])[%d]//*[local-name()=\"%s\"]", i, nomes[k])))
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = doc.GetNode().text();
    }
    // The registration loses its mask and the number is kept as written.
    // ExtrairRpsDosArquivosDeLog looks for a pointer under the same two values in the same order,
    // so a change here must be made there too or sent RPS are no longer found.
    aChaves.push_back(fb::engine::ChavePonteiro({{RemoverMascaraNumero(valores[0])}, {valores[1]}}));
  }
}

void TqbkEnviarLoteRPSSIL::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                            const std::string& aResposta) {
  std::string recibo;
  // Without a receipt code in the reply the lot was not taken, so no pointer is written.
  if (!LerValorXPath(aResposta, "//*[local-name()=\"codrecibo\"]", recibo)) return;
  std::vector<std::string> chaves;
  // The lot travels inside the request as escaped text, so its own message is taken out before the
  // nfd elements are read.
  ObterChavesRps(ConteudoMensagem(aRequisicao, kXPathNfd), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// ---- ConsultarLoteRPS --------------------------------------------------------------------------------

TqbkConsultarLoteRpsSIL::TqbkConsultarLoteRpsSIL()
    : TqbkConsultarLoteRpsAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "NfdSaida.xml", 2,
                                  std::vector<std::string>{"Protocolo", "Extras"}, "", kTimeOutSIL}) {}

std::string TqbkConsultarLoteRpsSIL::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSIL(aComponente);
  std::string protocolo;
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  // A bare receipt code has nine characters; the complement adds the other parts, so that the
  // split below finds four.
  if (protocolo.size() == 9) protocolo += kComplementoProtocolo;
  if (ProtocoloSimplificadoSIL(extras)) {
    try {
      // Spaces are swapped for "||" before the split and put back in the second part, the one that
      // holds date and time. "A_B C_1_99" gives "A", "B C", "1" and "99"; parts after the fourth
      // are ignored.
      std::vector<std::string> partes = fb::split(fb::replaceAll(protocolo, " ", "||"), '_');
      if (partes.size() < 4) throw EqbkNFSeCheckParams("partes");
      partes[1] = fb::replaceAll(partes[1], "||", " ");
      protocolo = preencher(aComponente, "ProtocoloSimplificado.xml",
                            {xmlTexto(partes[0]), xmlTexto(partes[1]), xmlTexto(partes[2]), xmlTexto(partes[3])});
    } catch (const std::exception&) {
      // Whatever goes wrong with the parts, too few of them included, the caller sees one message
      // that names the switch.
      throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro inválido: %s", "ProtocoloSimplificado");
    }
  }
  // From here on the protocol has to be XML, either as the caller gave it or as the template above
  // built it. Plain text without the switch ends here.
  if (!fb::engine::IsValidXml(protocolo)) throw EqbkNFSeProxyException("Protocolo Inválido");
  // Only the root element is kept, because the protocol is placed inside another message.
  protocolo = ObterElementoRaiz(protocolo);
  std::string usuario, hash;
  ObterCredenciaisSIL(extras, usuario, hash);
  // Only the filling and the envelope run inside ComoExcecaoNFSe, so the exceptions raised above
  // leave with their own types. The protocol is escaped whole and travels as text, like the lot
  // when it is sent.
  return ComoExcecaoNFSe([&] {
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {xmlTexto(usuario), xmlTexto(hash), xmlTexto(aComponente->GetInscricaoMunicipal()),
                                     xmlTexto(protocolo)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsSIL::ObterIdentificadorEnvio(const std::string& aXml) {
  // The receipt code is read from the request, since the Protocolo parameter may be a whole XML
  // document.
  return TextoXPathEnvio(aXml, "//*[local-name()=\"codrecibo\"]");
}

// ---- ConsultarNFSe -----------------------------------------------------------------------------------

TqbkConsultarNFSeSIL::TqbkConsultarNFSeSIL()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "UrlNfd.xml", 4,
                               std::vector<std::string>{"NumeroNota", "Extras"}, "", kTimeOutSIL}) {}

std::string TqbkConsultarNFSeSIL::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Unlike in the lot query, the homologation refusal is also inside ComoExcecaoNFSe here.
  return ComoExcecaoNFSe([&] {
    RecusarHomologacaoSIL(aComponente);
    const std::string extras = Parametros().GetValue("Extras");
    std::string municipio = extra(extras, "CodigoMunicipio");
    // Each value in Extras wins over its fallback: the component's IBGE code, the series "7" and
    // the component's municipal registration.
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    std::string serie = extra(extras, "Serie");
    if (serie.empty()) serie = "7";
    std::string inscricao = extra(extras, "InscricaoMunicipal");
    if (inscricao.empty()) inscricao = aComponente->GetInscricaoMunicipal();
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {xmlTexto(municipio), xmlTexto(Parametros().GetValue("NumeroNota")), xmlTexto(serie),
                                     xmlTexto(inscricao)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeSIL::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, "//*[local-name()=\"numeroNfd\"]");
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

TqbkCancelarNfseSIL::TqbkCancelarNfseSIL()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "inscricaomunicipalemissor", "motivocancelamento",
                                                       "datacancelamento", "cpfUsuario", "hashSenha"},
                              "", kTimeOutSIL}) {}

std::string AssinarPedidoCancelamentoSIL(TqbkCustomNFSe* aComponente, const std::string& aPedido) {
  // The command object is shared with the lot's signing, so what is set on it here outlasts this
  // call unless it is undone.
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML_ViaProxy");
  TqbkParams& p = assinar->Parametros();
  // Clears ElementoAssinar on every way out, exceptions included. Without it the next lot would be
  // searched for "nfd", not for the default "tbnfd". The destructor swallows errors because an
  // exception that leaves it while another is in flight ends the program.
  struct Limpar {
    TqbkParams& p;
    ~Limpar() {
      try {
        p.SetValue("ElementoAssinar", "");
      } catch (...) {
      }
    }
  } limpar{p};
  // Line breaks are removed before the order is handed over, so the text that comes back is the
  // one to be embedded.
  p.SetValue("XML", TqbkCustomNFSe::RemoverQuebrasDeLinha(aPedido));
  p.SetValue("ElementoAssinar", "nfd");
  assinar->InternalExecute(aComponente);
  return assinar->GetResponse();
}

std::string TqbkCancelarNfseSIL::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, usuario, hash, inscricao;
  // All the checks come before the order is built, so a missing value leaves the signing command
  // untouched. The registration falls back to the component's own.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("cpfUsuario", true, usuario, std::string());
  Parametros().GetValueChecked("hashSenha", true, hash, std::string());
  // The hash is registered before it is placed in a request, so that no log shows it.
  RegistrarSegredo(fb::SecretPlace::element("hashSenha"));
  Parametros().GetValueChecked("inscricaomunicipalemissor", true, inscricao, aComponente->GetInscricaoMunicipal());
  // The reason and the date are texts of the order: written as XML text, so an "&" or a "<" in
  // them leaves the signed order well formed.
  const std::string pedido =
      preencher(aComponente, "PedidoCancelamento.xml",
                {xmlTexto(inscricao), xmlTexto(numero), xmlTexto(Parametros().GetValue("motivocancelamento")),
                 xmlTexto(Parametros().GetValue("datacancelamento"))});
  // Only the root element of the treated order is kept, as it becomes the text of another element.
  const std::string assinado = ObterElementoRaiz(AssinarPedidoCancelamentoSIL(aComponente, pedido));
  // The order is escaped as a whole here, after its values were escaped one by one: an ampersand
  // in the reason is thus escaped twice and comes out right after the service has unescaped and
  // parsed the order.
  const std::string x =
      preencher(aComponente, RetornaNomeArquivoTemplate(), {xmlTexto(usuario), xmlTexto(hash), xmlTexto(assinado)});
  return EnveloparSoap(aComponente, x);
}

std::string TqbkCancelarNfseSIL::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"numeronf\"]"; }

// ---- RetornaCampoComum -------------------------------------------------------------------------------

std::string TqbkRetornaCampoComumSIL::RetornaXPathNumeroRps() {
  // The "%d" takes the position of the note or RPS being read, counted from 1 as XPath does.
  return "//*[local-name()=\"nfd\"][%d]/*[local-name()=\"numerort\"]";
}
std::string TqbkRetornaCampoComumSIL::RetornaXPathSerieRps() {
  return "//*[local-name()=\"nfd\"][%d]/*[local-name()=\"codigoseriert\"]";
}
// This path matches only a root element named "nada", so the field comes back empty for nfd and
// nfdok messages. The prestador's CNPJ and the RPS count use the same path.
std::string TqbkRetornaCampoComumSIL::RetornaXPathTipoRps() { return "/nada"; }
std::string TqbkRetornaCampoComumSIL::RetornaXPathNumeroNfseIndice() {
  return "//*[local-name()=\"nfdok\"][%d]//*[local-name()=\"NumeroNota\"]";
}
std::string TqbkRetornaCampoComumSIL::RetornaXPathCnpjPrestador() { return "/nada"; }
std::string TqbkRetornaCampoComumSIL::RetornaXPathDocumentoTomador() {
  // The union serves both the sent RPS and the issued note. It holds two "%d", so both must be
  // filled with the same index.
  return "//*[local-name()=\"nfd\"][%d]/*[local-name()=\"cpfcnpjtomador\"]|//*[local-name()=\"nfdok\"][%d]//"
         "*[local-name()=\"ClienteCNPJCPF\"]";
}
std::string TqbkRetornaCampoComumSIL::RetornaXPathRazaoSocialTomador() {
  return "//*[local-name()=\"nfd\"][%d]/*[local-name()=\"razaotomador\"]|//*[local-name()=\"nfdok\"][%d]//"
         "*[local-name()=\"ClienteNomeRazaoSocial\"]";
}
std::string TqbkRetornaCampoComumSIL::RetornaXPathQuantidadeRps() { return "/nada"; }
std::string TqbkRetornaCampoComumSIL::RetornaXPathDataEmissao() {
  return "//*[local-name()=\"nfdok\"][%d]//*[local-name()=\"DataEmissao\"]";
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSIL::ComandoNodeRps() { return kXPathNfd; }
// Notes are nfdok elements while RPS are nfd ones, which lets one document hold both without
// mixing them up.
std::string TqbkGerarRegisterXmlNFSeSIL::ComandoNodeNfse() { return "//*[local-name()=\"nfdok\"]"; }
std::string TqbkGerarRegisterXmlNFSeSIL::ComandoSelecaoRpsChave() { return kXPathNfd; }
std::string TqbkGerarRegisterXmlNFSeSIL::ComandoNodeNfsePorIndice() {
  // The two steps up lead from NOTA_FISCAL to its grandparent, so the result is the element two
  // levels above the note's data.
  return "//*[local-name()=\"nfdok\"][%d]//*[local-name()=\"NOTA_FISCAL\"]/../..";
}

void TqbkGerarRegisterXmlNFSeSIL::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                int aIndice, const std::string& aRpsLogEnvio) {
  // The issued note gives the registration only within the fourth line of its letterhead, so it
  // has to be taken out of free text.
  const std::string timbre = ObterValorNo(aSelecao, "NOTA_FISCAL", aIndice, "TimbreContribuinteLinha4");
  std::string inscricao;
  try {
    inscricao = ObterInscricaoTimbreSIL(timbre);
  } catch (const std::exception&) {
    // With an empty registration the search below returns nothing, and the log given, if there is
    // one, supplies the RPS.
    inscricao.clear();  // no registration to look the RPS up by
  }
  const std::string numero = ObterValorNo(aSelecao, "NOTA_FISCAL", aIndice, "NumeroRps");
  const std::string rps = ExtrairRpsDosArquivosDeLog(inscricao, numero, std::string(), std::string(), aComponente,
                                                     aRpsLogEnvio);
  // Every entry has the lot's shape: the RPS's own nfd (never the lot's other RPS) in a tbnfd.
  if (!rps.empty()) {
    AdicionarTexto("<tbnfd>" + SubstituirQuebrasDeLinha(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))) + "</tbnfd>");
    return;
  }
  // No matching RPS and no log: nothing is added for this note and the register goes on without
  // it.
  if (aRpsLogEnvio.empty()) return;
  // The log given holds no nfd of the key: its last nfd stands for the RPS (found once a run).
  const std::string& ultimo = LogsLidos().Transformado(aRpsLogEnvio, "ultimo nfd", [](const std::string& aLog) {
    fb::engine::TqbkXPath log;
    log.LoadXML(RemoverNamespaces(TqbkSOAPItem::ConteudoMensagem(aLog, kXPathNfd)));
    if (!log.SelectNodes(kXPathNfd) || log.GetNodeList().empty())
      throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
    return ObterElementoRaiz(log.GetNodeList()[log.GetNodeList().size() - 1].xml(true));
  });
  AdicionarTexto("<tbnfd>" + SubstituirQuebrasDeLinha(aComponente, ultimo) + "</tbnfd>");
}

std::string TqbkGerarRegisterXmlNFSeSIL::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                                                    const std::string&, const std::string&,
                                                                    TqbkCustomNFSe* aComponente,
                                                                    const std::string& aRpsLogEnvio) {
  // In this provider aCnpj holds the municipal registration. Both parts are needed: an empty one
  // would match too much in CompararChaveRps, where any text contains the empty string.
  if (aCnpj.empty() || aNumero.empty()) return {};
  try {
    // A log passed in is the only place searched; the pointer files are not tried after it.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, {}, {});
    // Without a component the current print directory is used. The values must be those
    // ObterChavesRps wrote, mask removed.
    const std::string arquivo = fb::engine::ArquivoPonteiro(
        aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
        {{aCnpj}, {aNumero}});
    std::error_code ec;
    // A missing pointer is a normal case and gives an empty result. The error code overload keeps
    // a bad path from throwing.
    if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
    // A pointer file holds just the name of the log; the RPS itself is then looked up in that log
    // by the same key.
    const std::string nome = fb::trim(GetKarstUtils().LerArquivo(arquivo));
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, {}, {}) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Print exceptions pass as they are and other failures are turned into that type, so
    // ObterChaveRps has one kind of error to expect.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

std::string TqbkGerarRegisterXmlNFSeSIL::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                const std::string& aNumero, const std::string& aSerie,
                                                                const std::string& aTipo) {
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, aCnpj, aNumero, aSerie, aTipo);
}

bool TqbkGerarRegisterXmlNFSeSIL::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                   const std::string& aNumero, const std::string&, const std::string&) {
  if (!aNo) return false;
  // The registration by containment, or written with a mask (the pointer key drops it), the
  // number exactly, among the nfd's own elements.
  auto inscricaoConfere = [&](const std::string& aTexto) {
    // The unmasked key "4546565" is found at once in the same plain text. A masked text fails this
    // test and is compared after its mask is removed; if that removal throws, it counts as
    // different.
    if (aTexto.find(aCnpj) != std::string::npos) return true;
    try {
      return RemoverMascaraNumero(fb::trim(aTexto)) == aCnpj;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The two flags are set independently, so the order of the elements does not matter. The number
  // is compared without trimming: "012" or a number with a blank does not match "12".
  bool inscricao = false, numero = false;
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == "inscricaomunicipalemissor" && inscricaoConfere(f.text())) inscricao = true;
    if (f.localName() == "numerort" && f.text() == aNumero) numero = true;
  }
  return inscricao && numero;
}

// ---- small commands ----------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaSIL::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeSIL::RetornaXPathRps() { return kXPathNfd; }

void TqbkGerarXMLPorTX2_ProxyNFSeSIL::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // The count comes before the base reads anything, so a TX2 with two RPS is refused with nothing
  // generated.
  if (blumenau::ContarInclusoesRps(Parametros().GetValue("ArquivoTX2")) > 1)
    throw EqbkNFSeOperacaoIndisponivelException(kMensagemLoteSIL);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
}

// ---- AssinarXML_ViaProxy -----------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSIL::RegisterParams() {
  // The extra parameter lets AssinarPedidoCancelamentoSIL name the element, while lots leave it
  // empty and get the default.
  TqbkAssinar_ProxyNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("ElementoAssinar");
}

void TqbkAssinar_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    std::string xml, elemento;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    // The characters are treated before the document is parsed, and this treated text is what the
    // caller gets back.
    xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
    Parametros().GetValueChecked("ElementoAssinar", true, elemento, "tbnfd");
    // The published lot and cancellation order declare no signature (a signed one could never
    // pass their schemas): the element is looked for as the signer would, and the message is
    // given back as it is, its characters treated.
    if (elemento.find_first_of("\"'[]()/@:*= ") != std::string::npos)
      throw std::runtime_error("elemento inválido: " + elemento);
    fb::engine::TqbkXPath doc;
    // The parse and the search serve as checks only: the response is the text itself, not the
    // parser's output, so its layout is kept.
    doc.LoadXML(xml);
    if (!doc.SelectNode("//*[local-name()=\"" + elemento + "\"]"))
      throw std::runtime_error("elemento " + elemento + " não encontrado no XML");
    SetResponse(xml);
  } catch (const std::exception& e) {
    // A missing parameter, bad XML and an element not found all reach the caller as a signature
    // error.
    throw CreateFmt<EqbkNFSeSignatureException>("Erro ao assinar o xml: %s", e.what());
  }
}

// ---- Enviar_ViaProxy ---------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSIL::RegisterParams() {
  TqbkEnviar_ProxyNFSeAbrasf::RegisterParams();
  // Accepted, not read: the switch is the Extras key of that name.
  Parametros().RegistrarParametro("ProtocoloSimplificado");
}

void TqbkEnviar_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe* aComponente) {
  // This calls the common base of all commands and not the ABRASF send proxy, whose sequence is
  // replaced by the steps below.
  TqbkCollectionItem::InternalExecute(aComponente);
  RecusarHomologacaoSIL(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  // The values are copied to the send command, which reads its own parameters when it builds the
  // request.
  envio->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  envio->Parametros().SetValue("Extras", extras);
  executar(aComponente, envio);
  const std::string resposta = envio->GetResponse();
  // The short form is used only when the switch is on and the reply holds a receipt. Other
  // replies, errors among them, take the normal path at the end.
  if (ProtocoloSimplificadoSIL(extras) && !ObterProtocolo(resposta).empty()) {
    const std::string protocolo = MontarProtocoloSimplificado(resposta);
    // A receipt without its code is no protocol: the lot is answered as not accepted.
    SetResponse(protocolo.empty() ? RetornoSemProtocolo(envio) : protocolo);
    return;
  }
  SetResponse(MontarRetornoEnvio(resposta, envio));
}

std::string TqbkEnviar_ProxyNFSeSIL::ObterProtocolo(const std::string& aResposta) {
  const std::string xml = ExtrairCData(aResposta);
  // A reply that is not XML gives an empty protocol, which the callers read as a lot not accepted.
  if (!fb::engine::IsValidXml(xml)) return {};
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // The path starts at the root: the receipt must be in an nfd that is the document itself. The
  // two steps up return that whole nfd, so the protocol is XML, as the lot query expects without
  // the switch.
  if (!doc.SelectNode("/*[local-name()=\"nfd\"]/*[local-name()=\"recibo\"]/*[local-name()=\"codrecibo\"]/../..")) return {};
  return ObterElementoRaiz(doc.GetNode().xml(true));
}

std::string TqbkEnviar_ProxyNFSeSIL::MontarProtocoloSimplificado(const std::string& aResposta) {
  const std::string xml = ExtrairCData(aResposta);
  std::string codigo = valor(xml, "//*[local-name()=\"codrecibo\"]");
  std::string dataHora = valor(xml, "//*[local-name()=\"datahora\"]");
  std::string notas = valor(xml, "//*[local-name()=\"numeronotas\"]");
  std::string municipio = valor(xml, "//*[local-name()=\"codmunicipio\"]");
  // Only the code is indispensable. The blank test trims, but the values are joined as they were
  // read.
  if (fb::trim(codigo).empty()) return {};
  // The parts a receipt lacks as a bare code is completed with.
  const std::vector<std::string> complemento = fb::split(std::string(kComplementoProtocolo).substr(1), '_');
  if (fb::trim(dataHora).empty()) dataHora = complemento[0];
  if (fb::trim(notas).empty()) notas = complemento[1];
  if (fb::trim(municipio).empty()) municipio = complemento[2];
  // Four parts in this order are what TqbkConsultarLoteRpsSIL::MontarXMLEnvio splits: code
  // "987654321", date "D H", one note and municipality "99" give "987654321_D H_1_99".
  return codigo + "_" + dataHora + "_" + notas + "_" + municipio;
}

void TqbkEnviarSincrono_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe*) {
  // Thrown at once, before parameters or environment are looked at.
  throw EqbkNFSeEnvioSincronoInexistente(kMensagemSincrono);
}

// ---- ConsultarLote_ViaProxy and the refused RPS query ------------------------------------------------

void TqbkConsultarLote_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The service command refuses homologation as well; testing here stops the proxy before it sets
  // anything up.
  RecusarHomologacaoSIL(aComponente);
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkConsultarLote_ProxyNFSeSIL::RetornaXPathNumeroNfseLote() {
  return "//*[local-name()=\"NOTA_FISCAL\"]/*[local-name()=\"NumeroNota\"]";
}

std::string TqbkConsultarLote_ProxyNFSeSIL::RetornaXPathCodigoErro() {
  // The service tells this error only by its sentence, so the match is on the full text, accents
  // and final dot included. A reply worded otherwise is not recognised by this path.
  return "//*[local-name()=\"return\" and text()=\"Erro: Nota fiscal eletrônica não localizada.\"]";
}

std::string TqbkConsultarLote_ProxyNFSeSIL::RetornaXPathNfseCancelada() {
  // A cancelled note is known by the text "Anulada" in its NaturezaOperacao; the step up and down
  // then reads the number beside it.
  return "//*[local-name()=\"nfdok\"]//*[local-name()=\"NaturezaOperacao\" and text()=\"Anulada\"]/../"
         "*[local-name()=\"NumeroNota\"]";
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

// ---- CancelarNota_ViaProxy ---------------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeSIL::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The city's switch is read before anything else, so where cancellation is off the caller gets
  // the refusal even with bad parameters.
  if (!cancelamentoHabilitado(aComponente)) throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkCancelarNota_ProxyNFSeSIL::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string numero = ObterNumeroNFSe();
  std::string usuario, hash;
  // The credentials are resolved before the cancellation command is touched, so a missing user or
  // password leaves its parameters as they were.
  ObterCredenciaisSIL(extras, usuario, hash);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  // All six parameters that TqbkCancelarNfseSIL reads are set each time, so nothing of an earlier
  // cancellation remains. Reason and date are empty when Extras does not give them.
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("cpfUsuario", usuario);
  p.SetValue("hashSenha", hash);
  p.SetValue("inscricaomunicipalemissor", aComponente->GetInscricaoMunicipal());
  p.SetValue("motivocancelamento", extra(extras, "motivocancelamento"));
  p.SetValue("datacancelamento", extra(extras, "datacancelamento"));
}

std::string TqbkCancelarNota_ProxyNFSeSIL::RetornaXPathSucessoCancelamento() {
  // In XPath 1.0 a node set used as text stands for its first node, so the inner search tests the
  // first "return" of the reply.
  return "//*[local-name() = \"return\" and contains( (//*[local-name() = \"return\"]), \"Nota fiscal cancelada com "
         "sucesso\" )]";
}

std::string TqbkCancelarNota_ProxyNFSeSIL::RetornaXPathMensagemRetorno() {
  return "//*[local-name() = \"return\" and contains( (//*[local-name() = \"return\"]), \"Erro:\" )]";
}

std::string TqbkCancelarNota_ProxyNFSeSIL::XmlSelectMotivoFalhaCancelamento() {
  // The reason for a failure is the text of the "return" element itself, as the service sends no
  // separate field for it.
  return "//*[local-name() = \"return\"]";
}

// ---- ObterLinkImpressaoNfse --------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoSIL::RetornaModeloLink() { return "//*[local-name()=\"urlNfd\"]"; }

std::string TqbkObterLinkImpressaoSIL::RetornaXPathLink() { return "urlNfd"; }

void TqbkObterLinkImpressaoSIL::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    std::string entrada;
    Parametros().GetValueChecked("XML", true, entrada, std::string());
    const std::string xml = ExtrairCData(entrada);
    std::string link;
    // The note may come as plain XML or still escaped inside another message, so both spellings
    // are looked for. Input with neither is taken as the answer to a link query.
    if (fb::ifind(xml, "<NOTA_FISCAL>") != std::string::npos || fb::ifind(xml, "lt;NOTA_FISCAL") != std::string::npos) {
      std::string numero, chave;
      std::string notaFiscal;
      // When the note is a real element its fields are read by XPath. Otherwise it is escaped
      // text: one level of escaping is undone and the fields are cut out by tag name.
      if (LerValorXPath(xml, "//*[local-name()=\"NOTA_FISCAL\"]", notaFiscal)) {
        numero = valor(xml, "//*[local-name()=\"NumeroNota\"]");
        chave = valor(xml, "//*[local-name()=\"ChaveValidacao\"]");
      } else {
        const std::string texto = fb::replaceAll(fb::replaceAll(xml, "&lt;", "<"), "&gt;", ">");
        numero = ExtrairConteudoTag("NumeroNota", texto);
        chave = ExtrairConteudoTag("ChaveValidacao", texto);
      }
      link = MontarLinkImpressaoSIL(aComponente, numero, chave);
      if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    } else {
      // There is no note to build a link from, so the link is taken from the message itself.
      link = ObterLinkImpressao(ExtrairCData(xml));
    }
    SetResponse(link);
  } catch (...) {
    // VerificarExcecao gets the exception first; if it returns, the original one goes on to the
    // caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkObterLinkImpressaoSIL::MontarLinkImpressaoSIL(TqbkCustomNFSe* aComponente, const std::string& aNumeroNota,
                                                             const std::string& aChaveValidacao) {
  const std::string cidade = aComponente->GetCidade();
  // The refusal comes before the server list is read, as only the production file is used here.
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeCheckParams("Não existem servidores de Homologação para + " + cidade);
  // The default drops the last two characters of the city name: "ABCDESC" gives "nfeABCDE". A name
  // of two characters or fewer gives just "nfe", as substr would otherwise get a negative length
  // turned into a huge one.
  const std::string padrao = "nfe" + (cidade.size() > 2 ? cidade.substr(0, cidade.size() - 2) : std::string());
  const auto servidores = fb::IniFileCache::instance().get(aComponente->GetArquivoServidoresProd());
  // The page hangs on the same base address as the web service, so the service's path is cut from
  // the configured value: "base/services/WSEntrada" becomes "base/", and "loginWeb.jsp" follows
  // directly.
  const std::string endereco = fb::replaceAll(servidores->readString(cidade, "NFSe", padrao), "services/WSEntrada", "");
  // The number and the key come from the note: each URL-encoded, so neither adds a parameter.
  return endereco + "loginWeb.jsp?execobj=NFENotaFiscalBuscarDireto&cnpj=" + mascaraCnpj(aComponente->GetCNPJ()) +
         "&numero=" + CodificarUrl(aNumeroNota) + "&chave=" + CodificarUrl(aChaveValidacao);
}

}  // namespace fb::nfse::sil
