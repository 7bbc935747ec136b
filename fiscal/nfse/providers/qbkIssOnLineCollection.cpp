/*
 * Implements the commands of a city invoice service that identifies the sender by login and
 * password digest inside each operation message. The proxy commands that contact the service first
 * check the homologation server, then run a base class flow or an inner command that calls back
 * the overrides given here. The batch number is read from what was sent, so the send commands keep
 * the request in a member that has to be filled before the reply is handled. After an accepted
 * send, pointer files link batch and sequence to the request log; the note query and the print XML
 * find their way back through those files.
 */
#include "fiscal/nfse/providers/qbkIssOnLineCollection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkMD5.h"

namespace fb::nfse::issonline {

namespace fs = std::filesystem;

namespace {

// Matching on the local name makes a namespace prefix irrelevant, but the letter case has to
// agree: these are the upper-case names of the city's layout.
const char* const kXPathNota = "//*[local-name()=\"NOTA\"]";
const char* const kXPathLote = "//*[local-name()=\"LOTE\"]";
// The login as the operation message carries it (its "Usuario").
const char* const kXPathLogin = "//*[local-name()=\"Usuario\"]";

// Callers take an empty result as "not given", and the trim makes a value of blanks count the
// same.
std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return fb::trim(v);
}

std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are taken out of the template before the values go in, so breaks inside a value
  // are kept.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Whether the text (or the message it carries in CDATA or escaped) has a node the XPath selects,
// with a text when aComTexto. A text that does not load has none.
bool temNo(const std::string& aTexto, const std::string& aXPath, bool aComTexto) {
  // The text is tried as it stands first, then the message extracted from it. A miss in the first,
  // or a blank node when a text is required, moves on to the second instead of answering no.
  for (const std::string& t : {aTexto, ExtrairCData(aTexto)}) {
    try {
      fb::engine::TqbkXPath doc;
      doc.LoadXML(t);
      if (!doc.SelectNode(aXPath)) continue;
      if (!aComTexto || !fb::trim(doc.GetNode().text()).empty()) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// The text of a child element of a node, empty when it has none.
std::string textoFilho(const fb::xml::Node& aNo, const std::string& aNome) {
  // Looks at direct children only and stops at the first with that name, so an empty first child
  // gives an empty result even if a later one has text.
  for (const fb::xml::Node& filho : aNo.childElements())
    if (filho.localName() == aNome) return fb::trim(filho.text());
  return {};
}

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::string TqbkIssOnLineUtils::MontarOperacao(int aCodigo, const std::string& aLogin, TqbkCustomNFSe* aComponente,
                                               const std::string& aMensagem, const std::string& aSenha) {
  // The password goes as its digest, the Senha element: as good as the password itself.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  const std::string resumo = MD5Print(MD5String(aSenha));
  // The login is escaped here but the message goes in as given, so the escaping of the message is
  // the caller's decision: the batch queries and the cancellation escape theirs before calling.
  return TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate("operacao.xml"), "operacao.xml",
                                               {std::to_string(aCodigo), EscaparXml(aLogin), resumo, aMensagem});
}

void ObterCredenciaisIssOnLine(const std::string& aExtras, const std::string& aAjuda, std::string& aLogin,
                               std::string& aSenha) {
  aLogin = extra(aExtras, "Login");
  aSenha = extra(aExtras, "Senha");
  if (aLogin.empty() || aSenha.empty()) throw EqbkNFSeCollectionException(aAjuda);
}

void VerificarServidorHomologacaoIssOnLine(TqbkCustomNFSe* aComponente) {
  // Production needs no entry in the homologation file and returns at once.
  if (aComponente->GetAmbiente() != akHomologacao) return;
  std::string servidor;
  try {
    servidor = fb::engine::LerIni(aComponente->GetCidade(), aComponente->GetArquivoServidoresHom(), "NFSe", "");
  } catch (const std::exception&) {
    // A servers file that cannot be read ends the same way as one without an entry for the city:
    // the user gets the explanation below, not a file error.
    servidor.clear();
  }
  if (!fb::trim(servidor).empty()) return;
  throw EqbkNFSeProxyException(
      "Não existem servidores de Homologação para esse município.\r\n"
      "Para testar a comunicação, utilize as seguintes configurações:\r\n"
      "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
}

bool LoteAceitoIssOnLine(const std::string& aResposta) {
  if (fb::trim(aResposta).empty() || fb::ifind(aResposta, "</faultstring>") != std::string::npos) return false;
  // Acceptance needs positive evidence: a reply with neither element, such as an HTML error page,
  // is refused even though it reports no error.
  if (!temNo(aResposta, "//*[local-name()=\"NFSE\"]", false) && !temNo(aResposta, "//*[local-name()=\"Mensagem\"]", false))
    return false;
  // The two error checks differ on purpose in strictness: an ERRO element that is present but
  // blank does not refuse the batch, while an INCONSISTENCIA or STATUS element refuses it even
  // when empty.
  if (temNo(aResposta, "//*[local-name()=\"ERRO\"]", true)) return false;
  return !temNo(aResposta, "//*[local-name()=\"INCONSISTENCIA\" or local-name()=\"STATUS\"]", false);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasIssOnLine() {
  // The names are the keys by which commands find one another: ConsultarNota_ViaProxy, for
  // example, asks the component for "ConsultarLoteRPS", so renaming a row breaks its callers. A
  // class may serve two names, as the signing one does.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"AssinarXML", Comando<TqbkAssinar_ProxyNFSeIssOnline>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIssOnLine>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsIssOnLine>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIssOnline>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaIssOnLine>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssOnLine>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeIssOnLine>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeIssOnline>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssOnLine>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssOnLine>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIssOnline>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeIssOnLine>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNFSeIssOnline>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIssOnLine>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkIssOnLineCollection::RegisterItems() {
  // Not the ABRASF 1.x list: only the collection's own commands exist.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasIssOnLine());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSIssOnLine::TqbkEnviarLoteRPSIssOnLine()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"XML", "Extras"}, kXPathLote}) {}

std::string TqbkEnviarLoteRPSIssOnLine::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  // Runs first, so a missing login or password stops the send before the batch is touched.
  ObterCredenciaisIssOnLine(Parametros().GetValue("Extras"), kAjudaCredenciais, login, senha);
  const std::string xml =
      TratarCaracteres(TratarXmlEntrada(aComponente, Parametros().GetValue("XML")), aComponente->GetRemoverAcentos());
  // Unlike the query and the cancellation, the batch is not escaped at this point. On the proxy
  // route PrepararXmlEnvio has already done so when the web service settings ask for it, and
  // another pass would escape it twice.
  return EnveloparSoap(aComponente, TqbkIssOnLineUtils::MontarOperacao(opEnvio, login, aComponente, xml, senha));
}

void TqbkEnviarLoteRPSIssOnLine::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // Stored before the base class sends, because TratarRespostaServidor reads the batch number from
  // it once the reply arrives.
  requisicao_ = aRequisicao;
  TqbkEnviarLoteRPSAbrasf::ExecutarEnvio(aComponente, aRequisicao);
}

std::string TqbkEnviarLoteRPSIssOnLine::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // The batch number is the request's own, as this run built it: the logs on disk play no part.
  const std::string lote = fb::trim(TextoXPathEnvio(fb::replaceAll(requisicao_, "&#xD;", ""), kXPathLote));
  // A reply without this closing tag, such as a fault, is passed on unchanged and gets no
  // protocol.
  const std::size_t p = fb::ifind(aResposta, "</Mensagem>");
  if (p == std::string::npos) return aResposta;
  std::string r = aResposta;
  // The insertion point lies just past the closing tag, which is 11 characters long: found at
  // offset 40, the new element starts at offset 51. The number is escaped because it came out of
  // the request as plain text.
  r.insert(p + std::string("</Mensagem>").size(), "<Protocolo>" + EscaparXml(lote) + "</Protocolo>");
  return r;
}

// GerarPonteirosRps applies this path to the request, not to the reply, since the sender's own
// batch number serves as the protocol.
std::string TqbkEnviarLoteRPSIssOnLine::RetornaXPathProtocolo() { return kXPathLote; }

void TqbkEnviarLoteRPSIssOnLine::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao, const std::string&) {
  // Only a batch the city accepted names its notes' request log.
  if (!LoteAceitoIssOnLine(GetResponse())) return;
  // The carriage return references are dropped first, as in TratarRespostaServidor, so they cannot
  // end up in the values that form the keys.
  const std::string mensagem = ConteudoMensagem(fb::replaceAll(aRequisicao, "&#xD;", ""), kXPathNota);
  std::string lote;
  // Without a usable batch number the method just returns: the batch has already been accepted,
  // and a missing pointer must not turn that into an error.
  if (!LerValorXPath(mensagem, RetornaXPathProtocolo(), lote)) return;
  lote = fb::trim(lote);
  if (lote.empty() || lote == "0") return;
  std::vector<std::string> chaves;
  ObterChavesRps(mensagem, chaves);
  // What is handed over is the request log of this send. ObterLoteRecente and ObterChaveRps later
  // read a pointer file as the path of such a log.
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnviarLoteRPSIssOnLine::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // A message without notes gives an empty list, not an error.
  if (!doc.SelectNodes(kXPathNota)) return;
  // The count is taken before the loop because the selections inside it reuse the same document
  // object. The index starts at 1, as XPath positions do.
  const std::size_t quantidade = doc.GetNodeList().size();
  for (std::size_t i = 1; i <= quantidade; ++i) {
    // The path does not depend on the index, so one batch number serves the keys of all notes in
    // the message.
    if (!doc.SelectNode(kXPathLote))
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o Usuario no XML de envio");
    const std::string lote = doc.GetNode().text();
    std::string sequencia;
    // SEQUENCIA has to stay last: each pass overwrites the variable, and the key uses what the
    // final pass left. The date and time are read only to prove that they exist.
    for (const char* nome : {"DATAEMISSAO", "HORAEMISSAO", "SEQUENCIA"}) {
      // The position counts among the NOTA elements of one parent, so the notes are expected to be
      // siblings under a single NOTAS.
      const std::string xpath = fb::formatMessage(
          "//*[local-name()=\"NFSE\"]//*[local-name()=\"NOTAS\"]//*[local-name()=\"NOTA\"][%d]/*[local-name()=\"%s\"]",
          static_cast<int>(i), nome);
      if (!doc.SelectNode(xpath))
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nome);
      sequencia = doc.GetNode().text();
    }
    // Batch 152 with a note of sequence 3 gives the key "152_3". ObterChaveRps looks the file up
    // by these same two parts in this order.
    aChaves.push_back(fb::engine::ChavePonteiro({{lote}, {sequencia}}));
  }
}

// ---- ConsultarLoteRPS ----------------------------------------------------------------------------

TqbkConsultarLoteRpsIssOnLine::TqbkConsultarLoteRpsIssOnLine()
    : TqbkConsultarLoteRpsAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                  std::vector<std::string>{"Protocolo", "Extras"}, kXPathLote}) {}

std::string TqbkConsultarLoteRpsIssOnLine::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string login, senha, protocolo;
  ObterCredenciaisIssOnLine(extras, kAjudaCredenciais, login, senha);
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  // This one optional value picks both the template and the operation code below, and the two
  // choices have to stay in step: empty means the batch query with two values, otherwise the
  // sequence query with three.
  const std::string sequencia = extra(extras, "Sequencia");
  return ComoExcecaoNFSe([&] {
    const std::string im = EscaparXml(aComponente->GetInscricaoMunicipal());
    const std::string pedido =
        sequencia.empty()
            ? preencher(aComponente, RetornaNomeArquivoTemplate(), {im, EscaparXml(protocolo)})
            : preencher(aComponente, "ConsultarLoteRpsSequencia.xml", {im, EscaparXml(protocolo), EscaparXml(sequencia)});
    // The request travels as text inside the operation, so it is escaped as a whole after its
    // values were escaped one by one. An ampersand in a value is therefore escaped twice, and
    // reading the message out once leaves valid XML.
    const std::string mensagem = TqbkCustomNFSe::EscaparXml(TratarXmlEntrada(aComponente, pedido));
    return EnveloparSoap(aComponente,
                         TqbkIssOnLineUtils::MontarOperacao(sequencia.empty() ? opConsultaLote : opConsultaSequencia,
                                                            login, aComponente, mensagem, senha));
  });
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelarNFSeIssOnline::TqbkCancelarNFSeIssOnline()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "PedidoCancelamento.xml", 5,
                              std::vector<std::string>{"Extras", "NumeroNFSe"}, ""}) {}

std::string TqbkCancelarNFSeIssOnline::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string login, senha, numero;
  ObterCredenciaisIssOnLine(extras, kAjudaCredenciais, login, senha);
  std::string im = extra(extras, "InscricaoMunicipal");
  // A registration given in the Extras wins over the one configured in the component.
  if (im.empty()) im = aComponente->GetInscricaoMunicipal();
  const std::string lote = extra(extras, "Lote");
  if (lote.empty()) throw EqbkNFSeCollectionException(kMensagemLote);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string final = extra(extras, "SeqFinal");
  const std::string motivo = extra(extras, "Justificativa");
  return ComoExcecaoNFSe([&] {
    std::string parteNumero, parteFinal = EscaparXml(final), parteMotivo = EscaparXml(motivo);
    // A range needs both the final sequence and the reason. With NumeroNFSe 10 and SeqFinal 12,
    // the request carries SEQINICIAL 10 and SEQFINAL 12 plus the reason; otherwise it names a
    // single SEQUENCIA.
    if (!final.empty() && !motivo.empty()) {
      parteNumero = "<SEQINICIAL>" + EscaparXml(numero) + "</SEQINICIAL>";
      parteFinal = "<SEQFINAL>" + EscaparXml(final) + "</SEQFINAL>";
      parteMotivo = "<JUSTIFICATIVA>" + EscaparXml(motivo) + "</JUSTIFICATIVA>";
    } else {
      // A city setting decides which number identifies the note. With Lote 1234 and NumeroNFSe 57,
      // SEQUENCIA carries 1234 when the setting is "1" and 57 otherwise.
      const bool sequenciaLote = fb::trim(LerChaveCidade(aComponente, "TagSequenciaNumeroLote")) == "1";
      parteNumero = "<SEQUENCIA>" + EscaparXml(sequenciaLote ? lote : numero) + "</SEQUENCIA>";
    }
    const std::string pedido = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                         {EscaparXml(im), EscaparXml(lote), parteNumero, parteFinal, parteMotivo});
    const std::string operacao = TqbkIssOnLineUtils::MontarOperacao(opCancelamento, login, aComponente,
                                                                    TqbkCustomNFSe::EscaparXml(pedido), senha);
    // Here the input treatment runs over the finished operation, with the request already escaped
    // inside it, whereas the batch query treats its request before escaping.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, operacao));
  });
}

// ---- ConsultarNota_ViaProxy ----------------------------------------------------------------------

TqbkConsultarNFSeIssOnline::TqbkConsultarNFSeIssOnline()
    : TqbkConsultarNFSeAbrasf({"ConsultarNfse", "consultar_nfse_", "", "", 4,
                               std::vector<std::string>{"NumeroNota", "Extras", "Lote"}, ""}) {}

std::string TqbkConsultarNFSeIssOnline::ObterLoteRecente(TqbkCustomNFSe* aComponente, const std::string& aLogin) {
  struct Candidato {
    fs::path arquivo;
    long long segundos;
  };
  std::vector<Candidato> candidatos;
  // Both key parts are wildcards, so pointers of any batch and sequence are listed; the login is
  // checked later through the log each one names.
  for (const std::string& nome : fb::engine::ProcurarArquivosPonteiro(
           aComponente->GetDiretorioXmlImpressao(), {fb::engine::QualquerParteChave(), fb::engine::QualquerParteChave()})) {
    std::error_code ec;
    const auto quando = fs::last_write_time(nome, ec);
    // A file whose time cannot be read, for instance because it was deleted after the listing, is
    // left out instead of failing the query.
    if (ec) continue;
    candidatos.push_back(
        {nome, std::chrono::duration_cast<std::chrono::seconds>(quando.time_since_epoch()).count()});
  }
  // Newest first; on equal seconds the first listed stays first.
  std::stable_sort(candidatos.begin(), candidatos.end(),
                   [](const Candidato& a, const Candidato& b) { return a.segundos > b.segundos; });
  // Logs are opened from the newest down and the search ends at the first match, so older ones are
  // not read needlessly.
  for (const Candidato& c : candidatos) {
    try {
      const std::string log = fb::trim(fb::readFile(c.arquivo));
      if (log.empty()) continue;
      const std::string envio = fb::readFile(fb::engine::resolvePath(log));
      // The comparison is exact and trims only the logged login; the caller passes one already
      // trimmed by ObterCredenciaisIssOnLine.
      if (fb::trim(TqbkSOAPItem::TextoXPathEnvio(envio, kXPathLogin)) != aLogin) continue;
    } catch (const std::exception&) {
      continue;  // a pointer whose log is gone or unreadable names no batch of ours
    }
    const std::string chave = c.arquivo.stem().string();
    // The batch is the part before the first underscore: "152_3" gives "152". A name without an
    // underscore is returned whole, since the search then yields npos.
    return chave.substr(0, chave.find('_'));
  }
  return {};
}

std::string TqbkConsultarNFSeIssOnline::ExtrairNotaConsulta(const std::string& aResposta, const std::string& aNumeroNota) {
  return ComoExcecaoNFSe([&] {
    // Unescaping the body turns escaped ampersands into bare ones, which would not parse, so every
    // ampersand is escaped again. Entities still left at that point thereby become plain text, one
    // level deeper than they arrived; InternalExecute takes that level off afterwards.
    std::string texto = fb::replaceAll(DesescaparXml(ExtrairCorpoSoap(aResposta)), "&", "&amp;");
    // Once unescaped, the inner declaration may sit in the middle of the text, where XML does not
    // allow one. Only this exact spelling is removed.
    texto = fb::replaceAll(texto, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "");
    fb::engine::TqbkXPath doc;
    doc.LoadXML(texto);
    std::string achado;
    if (doc.SelectNodes(kXPathNota)) {
      for (const fb::xml::Node& nota : doc.GetNodeList()) {
        bool temCod = false;
        for (const fb::xml::Node& filho : nota.childElements())
          if (filho.localName() == "COD" && filho.text() == aNumeroNota) temCod = true;
        if (temCod) {
          achado = EscaparXml(nota.xml(true));
          break;
        }
      }
    }
    // The first inconsistency is returned only when the note was not found.
    if (achado.empty() && doc.SelectNode("//*[local-name()=\"INCONSISTENCIA\"]"))
      achado = EscaparXml(doc.GetNode().xml(true));
    // With neither a note nor an inconsistency the wrapper comes back empty, so callers have to
    // look inside it to know whether anything was found.
    return "&lt;NFSE&gt;" + achado + "&lt;/NFSE&gt;";
  });
}

void TqbkConsultarNFSeIssOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarServidorHomologacaoIssOnLine(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  std::string lote = extra(extras, "Lote");
  // The batch is looked for in three places, in order: the Extras, the command's own parameter,
  // and last the newest pointer file of the same login.
  if (lote.empty()) lote = fb::trim(Parametros().GetValue("Lote"));
  if (lote.empty()) {
    // Only a batch sent with the same login: another company's newest batch is not ours to query.
    std::string login, senha;
    ObterCredenciaisIssOnLine(extras, kAjudaCredenciais, login, senha);
    lote = ObterLoteRecente(aComponente, login);
    if (lote.empty())
      throw EqbkNFSeCheckParams(
          "Nenhum lote enviado com este Login foi encontrado: informe o lote nos parâmetros Extras (Lote=1234).");
  }
  // The query runs through the component's own batch command, so its parameters are overwritten
  // here and its response is read right after it runs.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarLoteRPS");
  consulta->Parametros().SetValue("Protocolo", lote);
  consulta->Parametros().SetValue("Extras", extras);
  consulta->InternalExecute(aComponente);
  std::string r = ExtrairNotaConsulta(consulta->GetResponse(), Parametros().GetValue("NumeroNota"));
  // Break marks are recognised at two depths of escaping and become real line breaks.
  r = fb::replaceAll(r, "&amp;lt;BR /&amp;gt;", "\r\n");
  r = fb::replaceAll(r, "&amp;amp;lt;BR /&amp;amp;gt;", "\r\n");
  // Takes off the level added when ExtrairNotaConsulta escaped the ampersands again: "A
  // &amp;amp;amp; B" becomes "A &amp;amp; B". It runs after the break marks are replaced, because
  // it would change the depth of more deeply escaped ones.
  r = fb::replaceAll(r, "&amp;amp;amp;", "&amp;amp;");
  SetResponse(r);
}

// ---- Enviar_ViaProxy -----------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeIssOnLine::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the base flow starts, so a city without a homologation server is reported
  // before a batch is prepared or sent.
  VerificarServidorHomologacaoIssOnLine(aComponente);
  TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviar_ProxyNFSeIssOnLine::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (aComponente->GetValidarEsquemaAntesEnvio()) throw EqbkNFSeOperacaoIndisponivelException(kMensagemValidarEsquema);
  std::string xml = ValidarXmlLote(aComponente, aXml);
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  // Has to follow the escaping, which is what gives a br mark the form searched for here. The
  // replacement is one level deeper, so after the message is unescaped once the mark is still text
  // within the note and not an element.
  xml = fb::replaceAll(xml, "&lt;br&gt;", "&amp;lt;br /&amp;gt;");
  // Kept for MontarRetornoEnvio, which takes the protocol from the batch as sent.
  xmlEnviado_ = xml;
  return xml;
}

TqbkCollectionItem* TqbkEnviar_ProxyNFSeIssOnLine::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* envio = TqbkEnviar_ProxyNFSeAbrasf::ObterComandoEnvio(aComponente);
  // The Extras hold the login and password; without them the inner send command would refuse to
  // build its request.
  envio->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  return envio;
}

std::string TqbkEnviar_ProxyNFSeIssOnLine::RetornaXPathProtocolo() {
  return "//*[local-name()=\"NFSE\"]//*[local-name()=\"NOTAS\"]//*[local-name()=\"NOTA\"][1]/*[local-name()=\"LOTE\"]";
}

std::string TqbkEnviar_ProxyNFSeIssOnLine::MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) {
  const std::string protocolo = fb::trim(ObterProtocolo(xmlEnviado_));
  // Both conditions are needed: the number comes from our own batch and exists even when the city
  // refused it, so only the reply can tell whether it may be handed out as a protocol.
  if (ProtocoloValido(protocolo) && LoteAceitoIssOnLine(aResposta)) return protocolo;
  return RetornoSemProtocolo(aComando);
}

// ---- ConsultarLote_ViaProxy ----------------------------------------------------------------------

void TqbkConsultarLote_ProxyNFSeIssOnLine::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarServidorHomologacaoIssOnLine(aComponente);
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkConsultarLote_ProxyNFSeIssOnLine::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(
      aComponente, fb::replaceAll(aResposta, "&amp;lt;BR /&amp;gt;", "\r\n"));
}

std::string TqbkConsultarLote_ProxyNFSeIssOnLine::RetornaXPathNumeroNfseLote() {
  return "//*[local-name()=\"NOTA\"]//*[local-name()=\"COD\"]";
}

std::string TqbkConsultarLote_ProxyNFSeIssOnLine::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"NFSE\"]//*[local-name()=\"INCONSISTENCIA\" or local-name()=\"STATUS\"]";
}

// Notes are tested before errors, so a reply with both a COD and an INCONSISTENCIA is classed as
// "LoteNotas" with situation "4". A reply with neither stays "undefined" with situation "1".
void TqbkConsultarLote_ProxyNFSeIssOnLine::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                  std::string& aTipo, std::string& aSituacao) {
  // An element that exists decides, even an empty one.
  if (temNo(aXml, RetornaXPathNumeroNfseLote(), false)) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if (temNo(aXml, RetornaXPathCodigoErro(), false)) {
    aTipo = "ListaErros";
    aSituacao = "3";
  } else {
    aTipo = "undefined";
    aSituacao = "1";
  }
}

// ---- CancelarNota_ViaProxy -----------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeIssOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarServidorHomologacaoIssOnLine(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkCancelarNota_ProxyNFSeIssOnline::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  // The inner cancellation needs Login, Senha and Lote from the Extras and raises an error if one
  // is missing, so they are forwarded whole along with the note number.
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", numero);
}

std::string TqbkCancelarNota_ProxyNFSeIssOnline::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"NFSE\"]//*[local-name()=\"NOTA\"]";
}

std::string TqbkCancelarNota_ProxyNFSeIssOnline::XmlSelectMotivoFalhaCancelamento() {
  // The same NOTA element carries the success phrase or the reason for a refusal, so both are read
  // with one path.
  return RetornaXPathSucessoCancelamento();
}

bool TqbkCancelarNota_ProxyNFSeIssOnline::CancelamentoSucesso(const std::string& aResposta) {
  std::string v;
  // The text is compared whole and untrimmed: any addition to the phrase means the cancellation is
  // not taken as done.
  return LerValorXPath(aResposta, RetornaXPathSucessoCancelamento(), v) && v == kTextoCancelada;
}

bool TqbkCancelarNota_ProxyNFSeIssOnline::CancelamentoFalha(const std::string& aResposta) {
  // True whenever the reply has a NOTA, which includes a successful cancellation, so the answer
  // means failure only after CancelamentoSucesso has said no.
  return temNo(aResposta, RetornaXPathSucessoCancelamento(), false);
}

// ---- refusals and small commands -----------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeIssOnLine::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente(kMensagemSincrono);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeIssOnLine::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkAssinar_ProxyNFSeIssOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The city's correction comes first, so the character treatment also covers whatever that
  // correction puts in.
  SetResponse(TratarCaracteres(aComponente->CorrigirXmlCidade(xml), aComponente->GetRemoverAcentos()));
}

std::string TqbkRetornaStringQuebraDeLinhaIssOnLine::RetornaQuebraDeLinhaPadrao() { return "|"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeIssOnLine::RetornaXPathRps() { return kXPathNota; }

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeIssOnLine::ComandoNodeRps() { return kXPathNota; }
std::string TqbkGerarRegisterXmlNFSeIssOnLine::ComandoNodeNfse() { return kXPathNota; }
std::string TqbkGerarRegisterXmlNFSeIssOnLine::ComandoNodeNfsePorIndice() {
  // The parentheses make the index count over the whole document: 2 is the second note of the
  // reply. Without them it would mean the second NOTA within each parent.
  return std::string("(") + kXPathNota + ")[%d]";
}

int TqbkGerarRegisterXmlNFSeIssOnLine::ContarRps(fb::engine::TqbkXPath& aSelecao) {
  if (!aSelecao.SelectNodes(ComandoNodeRps())) throw EqbkNFSeImpressaoException("Não foi possível encontrar RPS na lista");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

std::string TqbkGerarRegisterXmlNFSeIssOnLine::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string&,
                                                            int aIndice, const std::string& aFilho) {
  // The index starts at 1 and the child may lie at any depth below the note. The name is pasted
  // into the path, so it has to be a fixed one from the code.
  const std::string xpath =
      fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice) + "//*[local-name()=\"" + aFilho + "\"]";
  // A missing element and an empty one give the same result.
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

void TqbkGerarRegisterXmlNFSeIssOnLine::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                      int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  const std::string lote = fb::trim(ObterValorNo(aSelecao, "", aIndice, "LOTE"));
  const std::string sequencia = fb::trim(ObterValorNo(aSelecao, "", aIndice, "SEQUENCIA"));
  const std::string data = fb::trim(ObterValorNo(aSelecao, "", aIndice, "DATA"));
  const std::string hora = ObterValorNo(aSelecao, "", aIndice, "HORA");
  // Drops the first 11 characters, the room of a ten-character date and its separator: a
  // 19-character value keeps the 8 of the time. A shorter value gives an empty time, and the RPS
  // is then not looked for.
  const std::string horaCurta = hora.size() > 11 ? hora.substr(11) : std::string();
  std::string rps;
  if (!lote.empty() && !sequencia.empty() && !data.empty() && !fb::trim(horaCurta).empty()) {
    try {
      std::string log = aRpsLogEnvio;
      // A log text handed in by the caller wins; the pointer file is consulted only without one. A
      // missing or empty pointer is no error and just leaves the RPS out.
      if (fb::trim(log).empty()) {
        const std::string ponteiro = fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(), {{lote}, {sequencia}});
        std::error_code ec;
        if (!ponteiro.empty() && fs::is_regular_file(ponteiro, ec)) {
          const std::string nome = fb::trim(fb::readFile(ponteiro));
          if (!nome.empty()) log = fb::readFile(fb::engine::resolvePath(nome));
        }
      }
      if (!fb::trim(log).empty()) {
        // The NOTA of the same batch and sequence, compared in code: reply values never enter an XPath.
        // The batch is read out of the operation's escaped message once, so its texts stay as sent.
        fb::engine::TqbkXPath doc;
        doc.LoadXML(TqbkSOAPItem::ConteudoMensagem(log, kXPathNota));
        std::string loteDoc;
        if (doc.SelectNode(kXPathLote)) loteDoc = fb::trim(doc.GetNode().text());
        if (doc.SelectNodes(kXPathNota)) {
          for (const fb::xml::Node& nota : doc.GetNodeList()) {
            std::string loteNota = textoFilho(nota, "LOTE");
            // A note without its own LOTE inherits the first one found in the message, so layouts
            // that state the batch once still match.
            if (loteNota.empty()) loteNota = loteDoc;
            if (loteNota == lote && textoFilho(nota, "SEQUENCIA") == sequencia) {
              rps = nota.xml(true);
              break;
            }
          }
        }
      }
    } catch (const std::exception& e) {
      throw EqbkNFSeImpressaoException(e.what());
    }
  }
  // The opening and closing tags are written regardless, so a note whose RPS was not found still
  // gets an empty Rps element.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

}  // namespace fb::nfse::issonline
