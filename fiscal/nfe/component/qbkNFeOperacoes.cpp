// TqbkCustomNFe and TqbkNFe: the operations that reach the state services (logs, schema
// validation, signing, sending, queries) and the recipient XML built from their logs.
#include <algorithm>
#include <exception>
#include <system_error>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"
#include "platform/server/KarstError.h"
#include "platform/server/SoapMessage.h"
#include "common/xml/XmlDocument.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed lookup, such as an unreadable folder, from throwing: it
// counts as not found. An empty path or a directory gives false too.
bool arquivoExiste(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_regular_file(fb::toPosixPath(caminho), ec);
}

// Characters, not bytes, of a UTF-8 text.
std::size_t caracteres(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the lead byte alone
  // counts. "São" is 4 bytes and gives 3.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A call to the service: any failure becomes the operation's exception with its prefix; a
// failure to reach the service or to get a reply of its own keeps that meaning in its class.
template <typename F>
std::string chamar(const char* prefixo, const std::string& logErro, F&& f) {
  // The kind of EKarstError picks the class: Comunicacao and Http become
  // EqbkNFeComunicacaoException, so a caller can tell an unreachable service from another failure,
  // which becomes EqbkNFeException. The original text follows the prefix in each case.
  try {
    return f();
  } catch (const fb::platform::EKarstError& e) {
    using K = fb::platform::EKarstError::Kind;
    if (e.kind() == K::Comunicacao || e.kind() == K::Http)
      throw EqbkNFeComunicacaoException(std::string(prefixo) + e.what(), logErro);
    throw EqbkNFeException(std::string(prefixo) + e.what(), logErro);
  } catch (const std::exception& e) {
    throw EqbkNFeException(std::string(prefixo) + e.what(), logErro);
  }
}

// A reply that holds two protocols for one note is refused as no answer of the service (inside
// `chamar`, a failure of the communication).
std::string protocolosUnicos(std::string resposta) {
  // Must run inside the function passed to chamar, as EnviarNF, ConsultarRecibo and ConsultarNF
  // do; called outside it, the refusal would escape without the operation's prefix and exception
  // class.
  fb::platform::refuseRepeatedProtocols(resposta, "protNFe", "chNFe");
  return resposta;
}

bool umDe(const std::string& v, std::initializer_list<const char*> codigos) {
  for (const char* c : codigos)
    if (v == c) return true;
  return false;
}

// Replaces (letter case ignored) the element's text in a group's content, or appends the element.
std::string definirElemento(const std::string& conteudo, const std::string& nome, const std::string& valor) {
  // The opening tag is matched with its closing bracket, so an element that carries attributes is
  // not recognised. The tags are rewritten in the case of nome: with nome idCSRT and valor 02,
  // <IDCSRT>01</IDCSRT> becomes <idCSRT>02</idCSRT>.
  const std::string abre = "<" + nome + ">", fecha = "</" + nome + ">";
  auto a = fb::ifind(conteudo, abre);
  if (a != std::string::npos) {
    auto f = fb::ifind(conteudo, fecha, a);
    if (f != std::string::npos && f > a + abre.size())
      return conteudo.substr(0, a) + abre + valor + fecha + conteudo.substr(f + fecha.size());
  }
  return conteudo + abre + valor + fecha;
}

}  // namespace

// ---- TqbkCustomNFe: logs, templates, schemas --------------------------------------------------

std::string TqbkCustomNFe::NomearLog(const std::string& tipo, const std::string& id) {
  return ObterKarstUtils().NomearLog(tipo, id);
}

// Returns what SalvarLog gives for the saved log, or an empty string when SalvarLogsEmDisco is
// off. Callers that go on to read the log back, such as EnviarNF, test the same switch first.
std::string TqbkCustomNFe::GravarLog(const std::string& conteudo, const std::string& tipo,
                                     const std::string& nomeArquivo, const std::string& id) {
  const std::string nome = nomeArquivo.empty() ? NomearLog(tipo, id) : nomeArquivo;
  if (!SalvarLogsEmDisco) return {};
  const std::string pasta = DiretorioLog();
  {
    // The result of create_directories is ignored on purpose of the next test: what decides is
    // whether the folder exists afterwards, so a folder that was already there passes and one that
    // could not be made raises the log exception.
    std::error_code ec;
    if (!pasta.empty()) fs::create_directories(pasta, ec);
    if (pasta.empty() || !DiretorioExiste(pasta))
      throw CreateFmt<EqbkLogException>("Diretório de log não pode ser criado ou está vazio: %s", DiretorioLogErro(),
                                        pasta);
  }
  try {
    return ObterKarstUtils().SalvarLog(conteudo, tipo, pasta, nome, id);
  } catch (const std::exception& e) {
    // The original exception stays nested inside the EqbkLogException, so a handler can still
    // unwrap the cause of the failed write.
    std::throw_with_nested(EqbkLogException(e.what(), DiretorioLogErro()));
  }
}

std::string TqbkCustomNFe::ObterTemplate(const std::string& nomeTemplate) {
  // These two versions take their templates from TqbkNFeTemplates by version, state and name; the
  // other versions read a file from the state's template folder, so a missing file can stop them
  // here.
  if (versaoManual_ == vm50a || versaoManual_ == vm60)
    return TqbkNFeTemplates::ObterTemplate(versaoManual_, uf_, nomeTemplate);
  std::string caminho = ObterDiretorioTemplatesUF() + nomeTemplate;
  // The file is looked up without regard to letter case, but the exception below reports the path
  // as it was built, which is the name a user has to look for.
  fs::path achado = fb::resolveNoCase(caminho);
  if (!arquivoExiste(achado.string()))
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", DiretorioLogErro(),
                                                   caminho);
  return ObterKarstUtils().LerArquivo(achado.string());
}

// Validates nothing itself: it turns a command such as NFE, ENVIO or CONSULTANF into the path of
// its XSD, read from the ValidarXML section of Mapping.txt in the schema folder. A missing map
// file and a command without an entry raise different exceptions, so the result is never empty.
std::string TqbkCustomNFe::ValidarXML(const std::string& comando) {
  const std::string pasta = DiretorioEsquemas();
  fs::path mapa = fb::resolveNoCase(pasta + "Mapping.txt");
  if (!arquivoExiste(mapa.string()))
    throw CreateFmt<EqbkFileNotFoundException>("Arquivo %s utilizado na validação de esquema, não foi encontrado",
                                               DiretorioLogErro(), pasta + "Mapping.txt");
  fb::IniFile ini(mapa);
  std::string xsd = fb::trim(ini.readString("ValidarXML", comando, ""));
  if (xsd.empty())
    throw CreateFmt<EqbkCheckParams>("Não foi encontrado mapeamento de XSD para o comando %s ", DiretorioLogErro(),
                                     comando);
  // The mapped value is relative to the schema folder, and its separators are converted because
  // the map may be written with backslashes.
  return pasta + fb::toPosixPath(xsd);
}

void TqbkCustomNFe::ValidarEsquema(const std::string& xml, const std::string& comando) {
  auto& u = ObterKarstUtils();
  // An empty xsd is the signal for validation by the document's own schemaLocation. ValidarXML
  // cannot return an empty path, so the two cases do not mix. The lookup sits outside the try,
  // which lets a missing mapping keep its own exception instead of turning into a schema error.
  const std::string xsd = xml.find("schemaLocation") != std::string::npos ? std::string() : ValidarXML(comando);
  try {
    if (xsd.empty())
      u.ValidarPorSchemaLocation(xml, DiretorioEsquemas());
    else
      u.ValidarPorXsd(xml, GetNamespaceNFe(), xsd);
  } catch (const std::exception& e) {
    // The list is emptied first so that it holds the messages of this failure alone; blank lines
    // are dropped and trailing space is cut from the rest.
    errosValidador_.clear();
    for (const auto& l : fb::split(u.ObterErrosValidacao(), '\n'))
      if (!fb::trim(l).empty()) errosValidador_.push_back(fb::trimRight(l));
    throw EqbkSchemaValidationException(e.what(), DiretorioLogErro());
  }
}

// Gives the configured temporary folder, unless that is the system's shared one; then the object's
// own pastaTemporaria_ is used, so work files do not land among those of other programs.
std::string TqbkCustomNFe::PastaTemporariaTrabalho() {
  std::string pasta = DiretorioTemporario();
  std::string sistema = ObterKarstUtils().ObterPastaSistema(1);
  auto normal = [](std::string p) {
    // Both paths are brought to one spelling before the comparison: "/tmp/" and "/var/../tmp" both
    // become "/tmp". The work is purely textual, so a symbolic link to the same folder still
    // counts as a different one. The size test keeps the root "/" from being emptied.
    p = fb::toPosixPath(p);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return fs::path(p).lexically_normal().string();
  };
  if (normal(pasta) == normal(sistema)) return pastaTemporaria_.path().string() + "/";
  return pasta;
}

// ---- TqbkNFe: signing --------------------------------------------------------------------------

std::string TqbkNFe::CalcularHashCSRT(const std::string& chave, const std::string& codigo) {
  // The length is counted in characters, so an accented letter counts once; 35 or 37 characters
  // are refused just as an empty code is.
  if (codigo.empty() || caracteres(codigo) != 36)
    throw EqbkNFeCheckParams("aCSRT inválida para gerar a HashCSRT.", DiretorioLogErro());
  // The order of the two parts matters: the digest is taken over the code followed by the access
  // key, and swapping them gives another hash.
  return ObterKarstUtils().ResumoSha1Base64(codigo + chave);
}

void TqbkNFe::ValidarTipoEmissao(const std::string& doc) {
  const std::string log = DiretorioLogErro();
  const std::string tpEmis = fb::upper(ObterValorTag("tpEmis", doc));
  // The range test relies on the declaration order of TVersaoManual; a version inserted between
  // vm40 and vm60 falls under these rules as well. The operating-mode checks further down apply to
  // every version.
  if (versaoManual_ >= vm40 && versaoManual_ <= vm60) {
    // Presence is a plain text search over the document. The shorter "dhCon" also finds the dhCont
    // element.
    const bool xJust = doc.find("xJust") != std::string::npos, dhCon = doc.find("dhCon") != std::string::npos;
    if (tpEmis == "1") {
      if (xJust || dhCon)
        throw EqbkNFeException(
            "556 - Rejeição: Justificativa de entrada em contingência não deve ser informada para tipo de emissão "
            "normal",
            log);
    } else if (tpEmis.size() == 1 && tpEmis[0] >= '2' && tpEmis[0] <= '7') {
      // Refused here when both fields are missing; a note with just one of them goes on to the
      // length check.
      if (!xJust && !dhCon)
        throw EqbkNFeException("557 - Rejeição: A Justificativa de entrada em contingência deve ser informada", log);
      // A dhCont without its xJust has an empty justification: too short as well.
      std::string texto = ObterValorTag("xJust", doc);
      // Characters are counted, not bytes: a justification of 14 letters with several accents is
      // more than 15 bytes long and is still refused.
      if (caracteres(texto) < 15)
        throw EqbkNFeException("A justificativa para entrada em contingência deve ter no mínimo 15 dígitos.", log);
    } else {
      throw CreateFmt<EqbkNFeException>("Tipo de Emissão %s é válido. Utilize (1,2,3,4 ou 5)", log,
                                        ObterValorTag("tpEmis", doc));
    }
  }
  // The operating mode and the note's own tpEmis must agree: 6 for moSVCAN, 7 for moSVCRS, 4 for
  // moEPEC. A note written for normal emission is therefore stopped before it is signed.
  if (ModoOperacao == moSVCAN && tpEmis != "6")
    throw EqbkNFeModoOperacaoException("No Modo Operação SVCAN (SVC-AN), o tipo emissão (tpEmis) deve ser igual a 6.",
                                       log);
  if (ModoOperacao == moSVCRS && tpEmis != "7")
    throw EqbkNFeModoOperacaoException("No Modo Operação SVCRS (SVC-RS), o tipo emissão (tpEmis) deve ser igual a 7.",
                                       log);
  if (ModoOperacao == moEPEC && tpEmis != "4")
    throw EqbkNFeModoOperacaoException("No Modo Operação EPEC, o tipo emissão (tpEmis) deve ser igual a 4.", log);
}

// The ordinal sign is replaced before the note goes into the signing template, since changing
// signed content afterwards would break the signature.
std::string TqbkNFe::ObterTemplateAssinatura(const std::string& nota) {
  return fb::formatMessage(ObterTemplate("assinar_nota.xml"), fb::replaceAll(nota, "º", "o"), "");
}

// Takes one signed note at a time, as AssinarNota passes it: the first KeyInfo and the first
// SignatureValue are handled, and later ones are not looked for.
std::string TqbkNFe::LimparAssinatura(const std::string& xml) {
  std::string s = xml;
  for (const char* tag : {"KeyInfo", "SignatureValue"}) {
    const std::string abre = std::string("<") + tag, fecha = std::string("</") + tag + ">";
    auto a = s.find(abre);
    if (a == std::string::npos) continue;
    // The content starts after the end of the opening tag, so attributes on it are allowed. A tag
    // without its end or its closing partner is left as it stands.
    auto inicio = s.find('>', a);
    auto f = s.find(fecha, a);
    if (inicio == std::string::npos || f == std::string::npos || f < inicio) continue;
    // Spaces are removed in pairs until no pair is left, which strips indentation: four spaces
    // vanish, while three leave one.
    std::string velho = s.substr(inicio + 1, f - inicio - 1), novo = velho;
    while (novo.find("  ") != std::string::npos) novo = fb::replaceAll(novo, "  ", "");
    // velho cannot be empty here, because an empty content would have equalled novo; the
    // replacement therefore has something to search for.
    if (novo != velho) s = fb::replaceAll(s, velho, novo);
  }
  auto d = s.find("<?xml version=\"1.0\"?>");
  // 21 is the length of exactly this declaration. One that also names an encoding does not match
  // and stays.
  if (d != std::string::npos) s.erase(d, 21);
  return fb::replaceAll(s, "\r\n", "");
}

// Cleans the lot's text, then checks the access key of each note and fills idCSRT and hashCSRT in
// its infRespTec group. This has to happen before signing, because the group lies within the
// signed note.
std::string TqbkNFe::PrepararRespTecnico(const std::string& lote) {
  auto& u = ObterKarstUtils();
  std::string texto = u.PrepararXml(u.RemoverAcentos(lote, CaracteresRemoverAcentos));
  const int total = ContarInfNFe(texto);
  for (int i = 0; i < total; ++i) {
    std::string nota = TqbkNFeXmlUtils::ObterInfNFe(i, texto, false);
    if (nota.empty()) continue;
    std::string id;
    try {
      // A note whose Id cannot be read is not an error at this point: the id is cleared and the
      // note is passed over unchanged.
      u.ConsultarXPath(nota, ".//*[local-name()=\"infNFe\"]/@Id", true, "", id);
    } catch (const std::exception&) {
      id.clear();
    }
    if (id.empty()) continue;
    // The first three characters of the Id are a prefix before the key, so an Id of 47 characters
    // leaves the 44 digits required below. The key is checked even when no CSRT is configured.
    std::string chave = id.size() > 3 ? id.substr(3) : std::string();
    if (chave.size() != 44 || !std::all_of(chave.begin(), chave.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
      throw EqbkSignatureException("Chave inválida, a chave deve conter apenas números, e conter 44 caracteres",
                                   DiretorioLogErro());
    if (IdCSRT.empty() || CSRT.empty()) continue;
    std::string conteudo = ObterConteudoTag("infRespTec", nota);
    // A note without an infRespTec group is left alone; the group is not created for it.
    if (conteudo.empty()) continue;
    std::string hash = CalcularHashCSRT(chave, CSRT);
    // idCSRT is set before hashCSRT, so when both are missing they are appended in that order.
    std::string novo = definirElemento(conteudo, "idCSRT", IdCSRT);
    novo = definirElemento(novo, "hashCSRT", hash);
    std::string notaNova = fb::replaceAll(nota, conteudo, novo);
    // The changed note is put back into texto, and the next turn extracts its note by index from
    // that updated text, so the added length does not disturb the notes that follow.
    auto p = texto.find(nota);
    if (p != std::string::npos) texto.replace(p, nota.size(), notaNova);
  }
  return texto;
}

// Signs the notes one by one and returns them joined, without a lot envelope. It is all or
// nothing: an exception on any note discards those already signed. The count must lie between 1
// and 50, and this is checked before the certificate is touched.
std::string TqbkNFe::AssinarNota(const std::string& loteNotas) {
  std::string resultado;
  ObterKarstX();
  AtualizarDadosNFe();
  const std::string log = DiretorioLogErro();
  if (fb::trim(loteNotas).empty()) throw EqbkSignatureException("XML informado está vazio ou inválido", log);
  const int total = ContarInfNFe(loteNotas);
  if (total == 0) throw EqbkNFeException("Não foi possível encontrar notas fiscais no arquivo", log);
  if (total > 50) throw EqbkNFeMaxSizeException("O Lote não pode possuir mais de 50 notas.", log);
  CheckCertificate();
  const std::string texto = PrepararRespTecnico(loteNotas);
  auto& karst = ObterKarstX();
  auto& u = ObterKarstUtils();
  // With the check before sending on, each signed note is validated on the parse that signed it.
  std::string xsdNota;
  // The mapping is resolved once, before the loop, so a missing one stops the lot before any note
  // is signed. An empty xsdNota means that the check is off.
  if (ValidarEsquemaAntesEnvio) xsdNota = ValidarXML("NFE");
  std::shared_ptr<const fb::xml::Schema> esquemaNota;  // looked up at the first note, held for the lot
  for (int i = 0; i < ContarInfNFe(texto); ++i) {
    std::string nota = TqbkNFeXmlUtils::ObterInfNFe(i, texto, false);
    if (nota.empty()) continue;
    std::string doc = ObterTemplateAssinatura(nota);
    // Runs before signing, so a note with the wrong emission type costs no signature.
    ValidarTipoEmissao(doc);
    karst.SignerSettings().ElementoAssinar = "infNFe";
    std::string id = TqbkNFeXmlUtils::ObterIdXml(doc, log);
    std::string assinado;
    // Signing and validation happen inside one call and fail through the same catch. This flag,
    // set by the callback, tells them apart: a schema failure becomes
    // EqbkSchemaValidationException, anything else EqbkSignatureException.
    bool falhaEsquema = false;
    std::string mensagemEsquema;
    try {
      assinado = karst.AssinarEValidarXml(doc, id, [&](const fb::xml::Document& d) {
        if (xsdNota.empty()) return;
        try {
          // Loaded at the first note and reused for up to 50. As the load is inside the inner try,
          // a schema that cannot be loaded is reported as a schema failure too.
          if (!esquemaNota) esquemaNota = u.EsquemaXsd(xsdNota);
          u.ValidarDocumentoPorEsquema(d, *esquemaNota);
        } catch (const std::exception& e) {
          falhaEsquema = true;
          // The text is kept here because the outer handler sees whatever AssinarEValidarXml lets
          // through, which need not carry the same message.
          mensagemEsquema = e.what();
          throw;
        }
      });
    } catch (const std::exception& e) {
      if (falhaEsquema) {
        errosValidador_.clear();
        for (const auto& l : fb::split(u.ObterErrosValidacao(), '\n'))
          if (!fb::trim(l).empty()) errosValidador_.push_back(fb::trimRight(l));
        throw EqbkSchemaValidationException(mensagemEsquema, log);
      }
      throw EqbkSignatureException(e.what(), log);
    }
    resultado += LimparAssinatura(assinado);
  }
  return resultado;
}

// ---- TqbkNFe: sending and queries ------------------------------------------------------------

void TqbkNFe::ValidarTamanhoArquivoEnvio(const std::string& loteNotas) {
  const std::string log = DiretorioLogErro();
  if (loteNotas.empty()) throw EqbkNFeMaxSizeException("O Lote de NFes informado está vazio", log);
  // One KB here is 1000 characters, not 1024 bytes: a lot of 250,000 characters measures 250 KB. A
  // lot exactly at MaxSizeLoteEnvio passes.
  const double kb = static_cast<double>(caracteres(loteNotas)) / 1000.0;
  if (kb > MaxSizeLoteEnvio)
    throw CreateFmt<EqbkNFeMaxSizeException>("O Lote de NFes possui %s KB ultrapassando o limite de %s KB.", log,
                                             fb::replaceAll(fb::formatNumber(kb), ".", ","), MaxSizeLoteEnvio);
}

// Builds the request that EnviarNF logs and sends. The size and signature checks look at the notes
// as the caller gave them, while the schema check, when switched on, looks at the finished
// request.
std::string TqbkNFe::ValidarLoteParaEnvio(const std::string& numeroLote, const std::string& loteNotas) {
  const std::string log = DiretorioLogErro();
  // Line breaks are taken out of the copy that goes into the request; loteNotas itself keeps them
  // for the size check.
  std::string notas = fb::replaceAll(fb::replaceAll(loteNotas, "\n", ""), "\r", "");
  std::string pedido = fb::formatMessage(ObterTemplate("pedido_enviarnota.xml"), numeroLote, notas, "");
  CheckCertificate();
  // Comparing the number with its accent-free copy is the test itself: any difference means that
  // it held an accent.
  if (ObterKarstUtils().RemoverAcentosPadrao(numeroLote) != numeroLote)
    throw CreateFmt<EqbkNFeCheckParams>("Numero do Lote não pode conter acento: %s", log, numeroLote);
  ValidarTamanhoArquivoEnvio(loteNotas);
  if (!XmlAssinado(loteNotas)) throw EqbkSignatureException("A nota não possui assinatura", log);
  if (ValidarEsquemaAntesEnvio) ValidarEsquema(pedido, "ENVIO");
  return pedido;
}

void TqbkNFe::GravarLink(const std::string& numero, const std::string& nomeLogEnvio) {
  // A number that cannot serve as a file name is skipped silently, so sending goes on without its
  // marker. The marker ties a key or receipt to the log of its sending, and
  // GerarXMLDestinatarioConsulta later looks for it under the key.
  if (!NumeroNomeiaArquivo(numero)) return;
  ObterKarstUtils().GravarMarcadorEnvio(DiretorioXmlDestinatario(), numero, nomeLogEnvio);
}

std::string TqbkNFe::EnviarNF(const std::string& numeroLote, const std::string& loteNotas, bool envioCompactado) {
  if (fb::trim(loteNotas).empty())
    throw EqbkNFeCheckParams("Favor preencher o parâmetro aLoteNotas", DiretorioLogErro());
  ObterKarstX();
  AtualizarDadosNFe();
  UpdateIniServidores();
  const std::string pedido = ValidarLoteParaEnvio(numeroLote, loteNotas);
  // The name is fixed before the log is written because the markers for the keys and the receipt
  // must carry this same name.
  const std::string nomeLog = NomearLog("env-lot", numeroLote);
  const std::string arquivoLog = GravarLog(pedido, "env-lot", nomeLog, numeroLote);
  if (SalvarLogsEmDisco) {
    std::vector<std::string> chaves;
    // The keys are read back from the log just saved, hence the test on SalvarLogsEmDisco. Their
    // markers are written before the service is called, so they remain even if the call fails.
    TqbkNFeXMLLogs::ObterChavesDoLog(arquivoLog, &chaves, DiretorioLogErro(), DiretorioLog());
    for (const auto& c : chaves) GravarLink(c, nomeLog);
  }
  auto& intf = ValidarArquivosServidores();
  std::string retorno = chamar("Erro ao enviar NF-e: ", DiretorioLogErro(),
                               [&] { return protocolosUnicos(intf.EnviarNF(numeroLote, pedido, envioCompactado)); });
  GravarLog(retorno, "rec", "", numeroLote);
  const std::string recibo = ObterNRec(retorno);
  // A reply without a receipt number is accepted and simply gets no marker of its own.
  if (!recibo.empty() && SalvarLogsEmDisco) GravarLink(recibo, nomeLog);
  return retorno;
}

std::string TqbkNFe::ConsultarRecibo(const std::string& recibo) {
  ObterKarstX();
  AtualizarDadosNFe();
  UpdateIniServidores();
  CheckCertificate();
  const std::string log = DiretorioLogErro();
  if (caracteres(recibo) != 15)
    throw CreateFmt<EqbkNFeCheckParams>("Número do Recibo deve ter exatamente 15 dígitos: %s", log, recibo);
  if (ObterKarstUtils().RemoverAcentosPadrao(recibo) != recibo)
    throw CreateFmt<EqbkNFeCheckParams>("Número do Recibo não pode conter acentos: %s", log, recibo);
  auto& intf = ValidarArquivosServidores();
  const std::string pedido = intf.MontarPedidoConsultaRecibo(recibo);
  // Unlike the sending path, the query is validated whatever ValidarEsquemaAntesEnvio says. A
  // request that fails is neither logged nor sent.
  ValidarEsquema(pedido, "CONSULTARECIBO");
  GravarLog(pedido, "ped-rec", "", recibo);
  std::string retorno =
      chamar("Erro ao consultar recibo: ", log, [&] { return protocolosUnicos(intf.ConsultarRecibo(recibo)); });
  const std::string nome = NomearLog("pro-rec", recibo);
  GravarLog(retorno, "pro-rec", nome, recibo);
  // The recipient XML is built just for these status codes, and needs the logs on disk. The reply
  // is also handed over in memory; retorno outlives the call, so the pointer stays valid.
  if (SalvarLogsEmDisco && umDe(ObterCStat(retorno), {"104", "110", "301", "302"}) && NumeroNomeiaArquivo(recibo))
    GerarXMLDestinatarioAutomatico(recibo, nome, &retorno);
  return retorno;
}

std::string TqbkNFe::ConsultarNF(const std::string& chave) {
  ObterKarstX();
  AtualizarDadosNFe();
  UpdateIniServidores();
  CheckCertificate();
  const std::string log = DiretorioLogErro();
  if (ObterKarstUtils().RemoverAcentosPadrao(chave) != chave)
    throw CreateFmt<EqbkNFeCheckParams>("ID da Nota não pode conter acentos: %s", log, chave);
  auto& intf = ValidarArquivosServidores();
  const std::string pedido = intf.MontarPedidoConsultaNF(chave);
  ValidarEsquema(pedido, "CONSULTANF");
  std::string retorno = chamar("Erro ao consultar NF-e: ", log, [&] { return protocolosUnicos(intf.ConsultarNF(chave)); });
  // The request is logged after the call here, so a query that fails in the service leaves no
  // ped-sit log, whereas ConsultarRecibo logs its request beforehand.
  GravarLog(pedido, "ped-sit", "", chave);
  const std::string nome = NomearLog("sit", chave);
  GravarLog(retorno, "sit", nome, chave);
  if (SalvarLogsEmDisco && umDe(ObterCStat(retorno), {"100", "110", "301", "302", "150"}) && NumeroNomeiaArquivo(chave))
    GerarXMLDestinatarioConsulta(chave, nome);
  return retorno;
}

// ---- TqbkNFe: recipient XML ------------------------------------------------------------------

void TqbkNFe::PrepararXmlDestinatario(TqbkNFeXmlDestinatario& x, bool anunciar) {
  x.SetTemplate(ObterTemplate("envioxml_dest.xml"));
  x.SetDiretorioXml(DiretorioXmlDestinatario());
  x.SetDiretorioLog(DiretorioLog());
  // The two automatic paths ask for the notification; GerarXMLEnvioDestinatario does not, as it
  // returns the XML to its caller.
  if (anunciar)
    x.SetOnXmlGerado([this](const std::string& f) {
      // The handler is tested when a file is produced, so it may be left unset.
      if (OnXmlDestinatario) OnXmlDestinatario(f);
    });
}

void TqbkNFe::GerarXMLDestinatarioAutomatico(const std::string& recibo, const std::string& nomeLog,
                                             const std::string* retorno) {
  CheckConfig();
  if (nomeLog.empty()) throw EqbkCheckParams("Log de consulta de Recibo não informado", DiretorioLogErro());
  TqbkNFeXmlDestinatario x;
  PrepararXmlDestinatario(x, true);
  x.SetLogRetornoLote(DiretorioLog() + nomeLog);
  x.SetRetornoLoteEmMemoria(retorno);
  x.GerarArquivos(recibo, DiretorioLogErro());
}

void TqbkNFe::GerarXMLDestinatarioConsulta(const std::string& chave, const std::string& nomeLog) {
  // The file named by the bare key is the marker left by EnviarNF. Without it the sending log is
  // unknown, and the query ends normally with no recipient XML.
  if (!arquivoExiste(fb::resolveNoCase(DiretorioXmlDestinatario() + chave).string())) return;
  TqbkNFeXmlDestinatario x;
  PrepararXmlDestinatario(x, true);
  x.SetChave(chave);
  x.SetLogConsulta(DiretorioLog() + nomeLog);
  x.SetArquivoDestino(DiretorioXmlDestinatario() + chave + "-nfe.xml");
  x.GerarArquivos(chave, DiretorioLogErro());
}

std::string TqbkNFe::GerarXMLEnvioDestinatario(const std::string& chave, const std::string& logEnvio,
                                              const std::string& logRetorno, const std::string& arquivoDestino) {
  ObterKarstX();
  AtualizarDadosNFe();
  if (logRetorno.empty()) throw EqbkCheckParams("Log de consulta de Recibo não informado", DiretorioLogErro());
  TqbkNFeXmlDestinatario x;
  PrepararXmlDestinatario(x, false);
  x.SetChave(chave);
  x.SetLogEnvio(TqbkNFeXMLLogs::CarregarLog(logEnvio, DiretorioLog()));
  // Upper case makes the searches below independent of the reply's letter case.
  const std::string retorno = fb::upper(TqbkNFeXMLLogs::CarregarLog(logRetorno, DiretorioLog()));
  // The root element decides how the log is used: a receipt query's reply goes in as the lot's
  // return, a note query's or a sending's reply as the consultation log. With none of the three
  // names, neither is set.
  if (retorno.find("RETCONSRECINFE") != std::string::npos)
    x.SetLogRetornoLote(logRetorno);
  else if (retorno.find("RETCONSSITNFE") != std::string::npos || retorno.find("RETENVINFE") != std::string::npos)
    x.SetLogConsulta(logRetorno);
  x.SetGravarArquivo(SalvarLogsEmDisco);
  // An empty destination is passed on as empty instead of being expanded into a path.
  x.SetArquivoDestino(arquivoDestino.empty() ? std::string() : ObterKarstUtils().ExpandirCaminho(arquivoDestino));
  return ObterKarstUtils().LerXml(x.GerarXml());
}

}  // namespace fb::nfe
