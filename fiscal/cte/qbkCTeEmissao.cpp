// TqbkCTe: issuing a CT-e — its key, the signature of a batch (contingency fields, QR code), the
// checks before a batch goes out, the batch send and the receipt query.
#include <filesystem>
#include <set>
#include <system_error>
#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "common/Encoding.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeLogs.h"
#include "platform/server/SoapMessage.h"

namespace fb::cte {

namespace fs = std::filesystem;

namespace {

// Each row pairs the local name of a modal's group in the XML with the command word that finds its
// schema. ValidarLoteParaEnvio walks the rows in this order and stops at the first element it
// finds.
const char* const kModaisComando[][2] = {{"rodo", "RODO"},   {"aereo", "AEREO"}, {"aquav", "AQUAV"},
                                  {"ferrov", "FERROV"}, {"duto", "DUTO"},  {"multimodal", "MULTIMODAL"}};

// Characters over 1000, written with a decimal comma and no trailing zeros ("500,001", "600").
std::string kilobytes(std::size_t caracteres) {
  std::string r = std::to_string(caracteres / 1000);
  // Only a remainder adds decimals, so 600000 gives "600". The padding keeps the digits in their
  // place: 500001 leaves 1, which becomes "001" and gives "500,001", while 500100 gives "500,1".
  // The loop that trims zeros ends because a remainder other than 0 holds a digit other than 0.
  if (const std::size_t resto = caracteres % 1000; resto != 0) {
    std::string d = fb::padLeft(std::to_string(resto), 3, '0');
    while (d.back() == '0') d.pop_back();
    r += "," + d;
  }
  return r;
}

// The text without any "CTe", letter case ignored.
std::string semCTe(std::string texto) {
  // The search goes on from the place of the cut, as the rest of the text has moved up to it. An
  // Id made of "CTe" and 44 digits comes out as the bare key.
  for (auto p = fb::ifind(texto, "CTe"); p != std::string::npos; p = fb::ifind(texto, "CTe", p)) texto.erase(p, 3);
  return texto;
}

// Text counts as accented when RemoverAcentos would change it, so the check and the removal follow
// the same rule.
bool temAcento(const std::string& texto) { return TqbkCTEUtils::RemoverAcentos(texto) != texto; }

}  // namespace

std::string TqbkCTe::CalculaChave(const std::string& cUF, const std::string& dataEmissao, const std::string& cnpj,
                                  const std::string& modelo, const std::string& serie, const std::string& numero,
                                  const std::string& codigoNumerico, const std::string& tpEmis) {
  // The order changes here: CalcularChave takes tpEmis before codigoNumerico, while this method's
  // parameters have them the other way round. Both are strings, so the compiler would not notice a
  // swap.
  return ExecutarEtapa(
      [&] { return TqbkCTEUtils::CalcularChave(cUF, dataEmissao, cnpj, modelo, serie, numero, tpEmis, codigoNumerico); });
}

std::string TqbkCTe::ObterIdReferencia(const std::string& xml) {
  // The value is cut from the text without an XML parse: the four characters of Id=" are skipped
  // and the next quote ends it. The first match wins, so the element whose Id is wanted must come
  // before others that have one. Without a match or a closing quote the result is empty.
  const auto p = xml.find("Id=\"");
  if (p == std::string::npos) return {};
  const auto f = xml.find('"', p + 4);
  return f == std::string::npos ? std::string() : xml.substr(p + 4, f - p - 4);
}

// ---- the signature of a batch -------------------------------------------------------------------

void TqbkCTe::VerificarCamposContingencia(const std::string& xml) {
  // Only manuals 1.04 and 2.00 are checked here; for the others the method returns without looking
  // at tpEmis.
  if (VersaoManual() != vm104 && VersaoManual() != vm200) return;
  const std::string tpEmis = fb::trim(TqbkCTEUtils::ObterConteudoTag("tpEmis", xml));
  // Presence is a plain text search over the whole document, so an empty xJust tag still counts as
  // present and is caught by its length instead.
  const bool xJust = xml.find("xJust") != std::string::npos, dhCont = xml.find("dhCont") != std::string::npos;
  // The length is counted in characters, not bytes, so an accented letter counts once. Fifteen
  // characters pass and fourteen do not, for types 4 and 5 alike.
  const std::size_t justificativa = fb::utf8Length(TqbkCTEUtils::ObterConteudoTag("xJust", xml));
  if (tpEmis == "1") {
    if (xJust || dhCont)
      throw EqbkCTeException(
          "Rejeição G004a: Se a forma de emissão do CT-e = 1 (Normal): dhCont e xJust não devem ser informados");
  } else if (tpEmis == "4") {
    if (!xJust || justificativa < 15)
      throw EqbkCTeException(
          "Rejeição: Se a forma de emissão do CT-e for 4 (EPEC): a justificativa (xJust) deve existir e ter mais de 15 "
          "dígitos.");
  } else if (tpEmis == "5") {
    if (!xJust || !dhCont)
      throw EqbkCTeException(
          "Rejeição G004b: Se a forma de emissão do CT-e for diferente de 1 (Normal): dhCont e xJust devem ser informados");
    if (justificativa < 15) throw EqbkCTeException("A justificativa para entrada em contingência deve ter no mínimo 15 dígitos.");
  } else if (tpEmis != "7" && tpEmis != "8") {
    // Types 7 and 8 pass with no condition on dhCont or xJust. Other values end here, and so does
    // an empty one.
    throw EqbkCTeException("Tipo de Emissão (tag tpEmis) é inválida. Utilize (1 -Normal ou 5 -FSDA)");
  }
}

std::string TqbkCTe::MontarUrlQrCode(const std::string& xml) {
  const std::string chave = semCTe(ObterIdReferencia(xml));
  std::string consulta = "chCTe=" + chave + "&tpAmb=" + ObterTpAmb();
  const std::string tpEmis = fb::trim(TqbkCTEUtils::ObterConteudoTag("tpEmis", xml));
  // Types 4 and 5 are contingency forms, printed before the service has authorised the CT-e, so
  // the query also carries a signature of the key. For the other types the text ends after tpAmb.
  if (tpEmis == "4" || tpEmis == "5") consulta += "&sign=" + GetKarstX().AssinarQrCode(chave);
  return consulta;
}

void TqbkCTe::InserirQrCode(std::string& xml) {
  // The group is added for manual 3.00a alone, and only when the servers file gives a query
  // address for Local(). In the other cases xml stays as it was.
  if (VersaoManual() != vm300a) return;
  const std::string url = fb::trim(ServersIni().readString(Local(), "CTeConsultaQrCode"));
  if (url.empty()) return;
  const auto p = fb::ifind(xml, "</infCte>");
  if (p == std::string::npos) return;
  // The query joins its parameters with "&", which plain XML text may not hold, hence the CDATA
  // section.
  const std::string grupo =
      fb::formatMessage("<infCTeSupl><qrCodCTe><![CDATA[%s?%s]]></qrCodCTe></infCTeSupl>", url, MontarUrlQrCode(xml));
  // Nine is the length of the closing infCte tag, so the group lands right behind it. This has to
  // happen before the signing, which puts the signature at the end of the parent and so after the
  // group.
  xml.insert(p + 9, grupo);
}

// The caller's lote is changed too: it ends up as the accent-free, normalised batch, while the
// signed batch is the result. The count and the duplicate Ids are checked before the first CT-e is
// signed, so a refused batch costs no signing.
std::string TqbkCTe::AssinarCT(std::string& lote) {
  return ExecutarEtapa([&]() -> std::string {
    lote = TqbkCTEUtils::RemoverAcentos(lote);
    CheckCertificate();
    // A batch that already holds a Signature element with its closing tag goes back as it stands
    // after the accent removal. The counting, the duplicate check and the signing below do not run
    // for it.
    if (const auto a = lote.find("<Signature"); a != std::string::npos) {
      const auto f = lote.find("</Signature>", a);
      if (f != std::string::npos && f > a + 10) return lote;
    }
    std::string normalizado = TqbkCTeXmlUtils::LimparLinhasXml(lote);
    if (const auto p = normalizado.find("<?xml version=\"1.0\"?>"); p != std::string::npos) normalizado.erase(p, 21);
    lote = normalizado;
    // The result starts from the normalised batch, so that every CT-e is found in it.
    std::string resultado = normalizado;

    const int quantidade = TqbkCTeXmlUtils::ContarCTe(normalizado);
    if (quantidade > 50) throw EqbkCTeMaxSizeException("O Lote não pode possuir mais de 50 conhecimentos.");
    if (quantidade < 1) throw EqbkCTeException("Não foi possível encontrar conhecimentos de transporte no arquivo");
    std::set<std::string> ids;
    for (int i = 0; i < quantidade; ++i) {
      std::string cte;
      TqbkCTeXmlUtils::ExtrairCTe(i, normalizado, cte, false);
      const auto p = cte.find("Id");
      if (p == std::string::npos) throw EqbkCTeException("Campo Id não encontrado para nota fiscal");
      // Skipping 4 characters passes Id=" and the next 47 are "CTe" plus the 44-digit key. The
      // insert reports false for an Id already in the set, so the second of two equal CT-e raises.
      if (!ids.insert(cte.substr(p + 4, 47)).second) throw EqbkCTeDuplicidadeCTeLote(kMsgDuplicidadeCTeLote);
    }

    auto& u = GetKarstUtils();
    const std::string modelo = TqbkCTEUtils::NormalizarXmlAssinado(CarregarTemplate("assinar_ct.xml"));
    // With the check before sending on, each signed CT-e is validated on the parse that signed it.
    const std::string esquemaCTe = ValidarEsquemaAntesEnvio ? EsquemaDoCTe() : std::string();
    // The CT-e are read by index from normalizado, which does not change in this loop, while the
    // signed ones go into resultado. With a single text, each replacement would alter what the
    // next index is counted on.
    for (int i = 0; i < quantidade; ++i) {
      std::string cte;
      TqbkCTeXmlUtils::ExtrairCTe(i, normalizado, cte, false);
      if (cte.empty()) continue;
      // The CT-e's element in the result: its infCte taken out, the element kept in place.
      const auto p = resultado.find(cte);
      if (p == std::string::npos) continue;
      // The bounds are the nearest opening CTe tag before the extracted text and the closing one
      // after it. They are looked up in resultado on each turn, because earlier signatures have
      // made it longer.
      const auto inicio = resultado.rfind("<CTe", p);
      const auto fim = resultado.find("</CTe>", p + cte.size());
      // A quote that was already escaped would otherwise read "&amp;quot;", an escape of an
      // escape. Putting the single form back keeps the signature on the intended text.
      std::string texto = fb::replaceAll(u.NormalizarTexto(cte), "&amp;quot;", "&quot;");
      std::string documento = fb::formatMessage(modelo, texto, "");
      // Checked before the QR code is built, since that step may itself sign the key. A CT-e with
      // wrong contingency fields raises before anything is signed for it.
      VerificarCamposContingencia(documento);
      InserirQrCode(documento);
      std::string assinado;
      bool falhaEsquema = false;
      try {
        auto& karst = GetKarstX();
        karst.SignerSettings().ElementoAssinar = "infCte";
        // cte_v3.00: infCte, infCTeSupl, then the signature.
        karst.SignerSettings().AssinaturaNoFimDoPai = true;
        assinado = karst.AssinarEValidarXml(documento, ObterIdReferencia(documento), [&](const fb::xml::Document& d) {
          // An empty path means that the check is off or that EsquemaDoCTe found no file; the CT-e
          // is then signed without this validation.
          if (esquemaCTe.empty()) return;
          ErrosValidador().clear();
          try {
            u.ValidarDocumentoPorXsd(d, GetNamespace(), esquemaCTe);
          } catch (const std::exception&) {
            // The exception leaves through the signing call and reaches the same handler as a
            // signing failure. This flag lets the handler raise a schema error instead of a
            // signature error.
            falhaEsquema = true;
            for (const auto& l : fb::split(u.ObterErrosValidacao(), '\n'))
              if (!fb::trim(l).empty()) ErrosValidador().push_back(fb::trimRight(l));
            throw;
          }
        });
      } catch (const EqbkCTeBaseException&) {
        throw;
      } catch (const std::exception& e) {
        if (falhaEsquema) throw EqbkCTeSchemaValidationException(e.what(), DiretorioLogErro());
        throw EqbkCTeSignatureException(e.what(), DiretorioLogErro());
      }
      assinado = TqbkCTEUtils::NormalizarXmlAssinado(u.PrepararXml(assinado));
      // With both tags found the whole CTe element is replaced, 6 being the length of its closing
      // tag, so the signed document has to bring its own CTe element. Otherwise only the extracted
      // text gives way.
      if (inicio != std::string::npos && fim != std::string::npos)
        resultado.replace(inicio, fim + 6 - inicio, assinado);
      else
        resultado.replace(p, cte.size(), assinado);
    }
    return resultado;
  });
}

std::string TqbkCTe::EsquemaDoCTe() {
  // Beside the batch's schema: "enviCTe_v3.00.xsd" gives "cte_v3.00.xsd".
  const fs::path envio(ObterArquivoEsquema("ENVIO"));
  std::string nome = envio.filename().string();
  if (const auto p = nome.find("enviCTe"); p != std::string::npos) nome.replace(p, 7, "cte");
  const fs::path cte = envio.parent_path() / nome;
  std::error_code ec;
  // A name without "enviCTe" stays the same and gives an empty result, so the batch's schema is
  // not applied to a single CT-e. The error_code form makes a path that cannot be read count as
  // absent instead of raising.
  return nome != envio.filename().string() && fs::is_regular_file(cte, ec) ? cte.string() : std::string();
}

// Both AssinarXml overloads end here. A signature exception passes unchanged and other standard
// exceptions are turned into one, so callers have one type to catch. If the signing raises, xml
// keeps its old text, because it is assigned only from the finished result.
void TqbkCTe::AssinarComElemento(std::string& xml, const std::string& elemento) {
  try {
    auto& karst = GetKarstX();
    karst.SignerSettings().ElementoAssinar = elemento;
    // Every CT-e layout puts the signature last in the signed element's parent.
    karst.SignerSettings().AssinaturaNoFimDoPai = true;
    xml = karst.AssinarXml(xml, ObterIdReferencia(xml));
  } catch (const EqbkCTeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeSignatureException(e.what(), DiretorioLogErro());
  }
}

void TqbkCTe::AssinarXml(std::string& xml) { AssinarComElemento(xml, ""); }
void TqbkCTe::AssinarXml(std::string& xml, const std::string& elemento) { AssinarComElemento(xml, elemento); }

// ---- the EPEC contingency ------------------------------------------------------------------------

std::string TqbkCTe::AssinarEPEC(const std::string& xml) {
  // The set-up is inside the try as well, so a failure in it also reaches the caller as a
  // signature exception. MontarEPEC and EnviarEPEC let their errors through as they are.
  try {
    ConfigurarEventos();
    return Eventos()->AssinarEPEC(xml);
  } catch (const EqbkCTeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeSignatureException(e.what(), DiretorioLogErro());
  }
}

std::string TqbkCTe::MontarEPEC(const std::string& cte, const std::string& dhCont, const std::string& xJust) {
  ConfigurarEventos();
  return Eventos()->MontarEPEC(cte, dhCont, xJust);
}

std::string TqbkCTe::EnviarEPEC(const std::string& epec) {
  ConfigurarEventos();
  return Eventos()->EnviarEPEC(epec);
}

// ---- checks, send and receipt query -------------------------------------------------------------

std::string TqbkCTe::ValidarLoteParaEnvio(const std::string& numeroLote, const std::string& lote) {
  // A gate before sending: it returns lote unchanged or raises. Failures of the checks, even a
  // missing signature, leave through the handlers below as EqbkCTeSchemaValidationException, so
  // that is the type callers must expect.
  try {
    CheckCertificate();
    if (temAcento(numeroLote))
      throw EqbkCTeException(fb::formatMessage("Número do Lote não pode conter acento: %s", numeroLote));
    // The accent-free copy serves the size count and the signature lookup only. The original is
    // validated and returned, because changing signed text would break its signature.
    const std::string copia = TqbkCTEUtils::RemoverAcentos(lote);
    const std::size_t caracteres = fb::utf8Length(copia);
    // The limit is in thousands of characters. With MaxSizeLoteEnvio at 500, a batch of 500000
    // passes and one of 500001 raises, reported as "500,001 KB".
    if (caracteres > static_cast<std::size_t>(MaxSizeLoteEnvio) * 1000)
      throw EqbkCTeException(fb::formatMessage("O Lote de CTes possui %s KB ultrapassando o limite de %s KB.",
                                               kilobytes(caracteres), std::to_string(MaxSizeLoteEnvio)));
    std::string assinatura;
    try {
      assinatura = GetKarstUtils().LerTag("Signature", copia);
    } catch (const std::exception&) {
      throw EqbkCTeException(kMsgXmlInvalido);
    }
    if (assinatura.empty()) throw EqbkCTeException("O conhecimento de transporte não possui assinatura");
    ValidarEsquemaComando(lote, "ENVIO");
    // In the 3.00 manuals the modal group has a schema of its own, so it is cut out of the batch
    // and validated apart from the ENVIO schema.
    if (VersaoManual() == vm300 || VersaoManual() == vm300a) {
      for (const auto& [elemento, comando] : kModaisComando) {
        std::string modal;
        if (GetKarstUtils().ConsultarXPath(lote, fb::formatMessage("//*[local-name()=\"%s\"]", elemento), false, "", modal)) {
          ValidarEsquemaComando(modal, comando);
          break;
        }
      }
    }
  } catch (const EqbkCTeSchemaValidationException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeSchemaValidationException(e.what());
  }
  return lote;
}

std::string TqbkCTe::InserirIdLote(const std::string& numeroLote, const std::string& lote) {
  std::string idLote;
  bool achado = false;
  try {
    achado = GetKarstUtils().ConsultarXPath(lote, "//*[local-name()=\"enviCTe\"]/*[local-name()=\"idLote\"]", true, "", idLote);
  } catch (const std::exception& e) {
    throw EqbkCTeException(e.what(), DiretorioLogErro());
  }
  if (!achado)
    throw EqbkCTeException("XML informado está incompleto (não foi encontrado o nó \"idLote\").", DiretorioLogErro());
  // A batch that brings its own number keeps it; only an empty or "0" idLote takes numeroLote.
  if (!idLote.empty() && idLote != "0") return lote;
  std::string r = lote;
  // The number goes in by text replacement, not by writing the XML anew, so the signed CT-e keep
  // their exact characters. The old tag is rebuilt from the value just read, which covers the
  // empty pair and "0"; the self-closed form, 9 characters long, is tried next.
  const std::string antigo = "<idLote>" + idLote + "</idLote>";
  if (const auto p = r.find(antigo); p != std::string::npos) r.replace(p, antigo.size(), "<idLote>" + numeroLote + "</idLote>");
  else if (const auto q = r.find("<idLote/>"); q != std::string::npos) r.replace(q, 9, "<idLote>" + numeroLote + "</idLote>");
  return r;
}

std::string TqbkCTe::EnviarCT(const std::string& numeroLote, const std::string& loteXml) {
  UpdateIniServidores();
  // The number goes in before the validation, so the schema check sees the text that is sent.
  const std::string lote = ValidarLoteParaEnvio(numeroLote, InserirIdLote(numeroLote, loteXml));
  // The name is made once and kept, so the log, the batch references and, after the reply, the
  // receipt number are all tied to the same file. The request is logged before the call, so a
  // failed send does not lose it.
  const std::string nome = GerarNomeArquivoLog("env-lot", numeroLote);
  GravarLog(lote, "env-lot", numeroLote, nome);
  GravarReferenciasLote(nome);
  return ExecutarEtapa([&] {
    const std::string ns = GetNamespace();
    const std::string envelope = MontarEnvelope("enviarct_soap.xml", lote);
    const std::string resposta = ExtrairRetorno(ChamarServicoCTe(ObterUrlRecepcao(), envelope, ns + "/wsdl/CteRecepcao",
                                                                 "cteRecepcaoLoteResult",
                                                                 ns + "/wsdl/CteRecepcao/cteRecepcaoLote"));
    GravarLog(resposta, "rec", numeroLote);
    if (const std::string recibo = TqbkCTeXmlUtils::ObterNRec(resposta); !recibo.empty()) GravarReferenciaLog(recibo, nome);
    return resposta;
  });
}

std::string TqbkCTe::EnviarCTSincrono(const std::string& loteXml) {
  if (VersaoManual() != vm300a)
    throw EqbkCTeException("Só é possível fazer o envio síncrono de CT-e com versão manual 3.00a ou superior.");
  if (loteXml.empty()) throw EqbkCTeCheckParams("Favor preencher o parâmetro aXML");
  CheckConfig();
  UpdateIniServidores();
  std::string chave;
  // Seven characters lead from the start of "Id" to the key: two for the name, two for =" and
  // three for "CTe". The key names the logs and later picks the CT-e's own protocol out of the
  // reply; it stays empty when no Id is found.
  if (const auto p = loteXml.find("Id"); p != std::string::npos && p + 7 < loteXml.size()) chave = loteXml.substr(p + 7, 44);
  // No idLote is inserted on this path; the "1" only takes part in the check for accents.
  const std::string lote = ValidarLoteParaEnvio("1", loteXml);
  auto& u = GetKarstUtils();
  // The utility object's own log save, in the log folder, each log reported.
  auto salvar = [&](const std::string& conteudo, const std::string& tipo) {
    const std::string nome = u.NomearLog(tipo, chave);
    // With log content off, the folder is passed empty, and no log event is raised when no file
    // comes back. The name is returned either way, because the reference and recipient steps use
    // it.
    const std::string arquivo = u.SalvarLog(conteudo, tipo, LogConteudoAtivo() ? DiretorioLog() : std::string(), nome, chave);
    if (!arquivo.empty()) DoLog(tipo, chave, arquivo);
    return nome;
  };
  GravarReferenciasLote(salvar(lote, "env-lot"));
  return ExecutarEtapa([&] {
    const std::string ns = GetNamespace();
    // The synchronous service takes a single CT-e, so only the CTe element goes into the envelope
    // and the enviCTe wrapper stays behind.
    const std::string cte = TqbkCTEUtils::ObterElemento("CTe", lote);
    const std::string envelope = MontarEnvelope("enviarctSinc_soap.xml", u.CompactarBase64(cte));
    salvar(envelope, "env-lot-sinc");
    const std::string resposta = ChamarServicoCTe(ObterUrlRecepcaoSinc(), envelope, ns + "/wsdl/CteRecepcaoSinc",
                                                  "cteRecepcaoResult", ns + "/wsdl/CteRecepcaoSinc/cteRecepcaoSinc");
    // Runs before the reply is logged, so a reply refused here leaves no log and makes no
    // recipient file.
    fb::platform::refuseRepeatedProtocols(resposta, "protCTe", "chCTe");
    const std::string nomeResposta = salvar(resposta, "ret-env-lot-sinc");
    // Only the CT-e's own protocol (the reply's one naming its key) authorising it makes its file.
    if (fb::xml::rootField(RetornoProprio(resposta, chave), {"infProt", "cStat"}) == "100")
      GerarXMLDestinatario(true, chave, nomeResposta, "");
    return resposta;
  });
}

std::string TqbkCTe::ExtrairRecibo(std::string_view resposta) { return TqbkCTeXmlUtils::ObterNRec(resposta); }
std::string TqbkCTe::ExtrairProtocolo(std::string_view resposta) { return TqbkCTeXmlUtils::ObterNProt(resposta); }

std::string TqbkCTe::ConsultarRecibo(const std::string& recibo) {
  UpdateIniServidores();
  CheckCertificate();
  // Length and accents are tested before the number goes into the request. The finished request
  // must then pass the CONSULTARECIBO schema before it is logged or sent.
  if (fb::utf8Length(recibo) != 15)
    throw CreateFmt<EqbkCTeCheckParams>("Número do Recibo deve ter exatamente 15 dígitos: %s", "", recibo);
  if (temAcento(recibo)) throw CreateFmt<EqbkCTeCheckParams>("Número do Recibo não pode conter acentos: %s", "", recibo);
  const std::string pedido =
      fb::formatMessage(TqbkCTEUtils::NormalizarXmlAssinado(CarregarTemplate("consultarecibo.xml")), ObterTpAmb(), recibo);
  ValidarEsquemaComando(pedido, "CONSULTARECIBO");
  return ExecutarEtapa([&] {
    const std::string ns = GetNamespace();
    const std::string envelope = MontarEnvelope("consultarecibo_soap.xml", pedido);
    GravarLog(pedido, "ped-rec", recibo);
    const std::string resposta = ExtrairRetorno(ChamarServicoCTe(ObterUrlRetRecepcao(), envelope,
                                                                 ns + "/wsdl/CteRetRecepcao", "cteRetRecepcaoResult",
                                                                 ns + "/wsdl/CteRetRecepcao/cteRetRecepcao"));
    // A reply holding two protocols of one CT-e is no answer of the service: nothing is logged or
    // made from it.
    fb::platform::refuseRepeatedProtocols(resposta, "protCTe", "chCTe");
    const std::string nome = GerarNomeArquivoLog("pro-rec", recibo);
    GravarLog(resposta, "pro-rec", recibo, nome);
    // The lot's own status (the reply root's) says whether it is still in processing; the key is
    // that of the reply's own first protocol.
    if (fb::xml::rootField(resposta, {"cStat"}) != "105") {
      // Status 105 means the lot is still being processed, so there is nothing to deliver yet. For
      // other statuses the recipient step runs even when the reply has no protocol, with an empty
      // key.
      const auto protocolos = fb::xml::replyProtocols(resposta, "protCTe", {"chCTe"});
      GerarXMLDestinatario(false, protocolos.empty() ? std::string() : protocolos.front().fields[0], nome, recibo);
    }
    return resposta;
  });
}

std::string TqbkCTe::ConsultarCT(const std::string& chave) {
  UpdateIniServidores();
  CheckCertificate();
  if (chave.size() != 44 || !TqbkCTEUtils::SomenteDigitos(chave))
    throw CreateFmt<EqbkCTeCheckParams>("A chave do CTe deve possuir exatamente 44 digitos: %s", "", chave);
  const std::string pedido = fb::formatMessage(
      TqbkCTEUtils::NormalizarXmlAssinado(CarregarTemplate("consultasituacao.xml")), ObterTpAmb(), chave);
  ValidarEsquemaComando(pedido, "CONSULTASITUACAO");
  return ExecutarEtapa([&] {
    const std::string ns = GetNamespace();
    const std::string envelope = MontarEnvelope("consultasituacao_soap.xml", pedido);
    GravarLog(pedido, "ped-sit", chave);
    const std::string resposta = ExtrairRetorno(ChamarServicoCTe(ObterUrlConsulta(), envelope, ns + "/wsdl/CteConsulta",
                                                                 "cteConsultaCTResult",
                                                                 ns + "/wsdl/CteConsulta/cteConsultaCT"));
    // As for a receipt: two protocols of one CT-e make no answer of the service.
    fb::platform::refuseRepeatedProtocols(resposta, "protCTe", "chCTe");
    // This query only logs and returns the reply; unlike ConsultarRecibo, it makes no recipient
    // file.
    GravarLog(resposta, "sit", chave);
    return resposta;
  });
}

}  // namespace fb::cte
