/*
 * Bridges the XML commands of the engine to a city service that speaks JSON over REST. A web
 * command builds its request as XML, EnviarRequisicao converts it to a JSON object, posts it, and
 * turns the answer back into XML: either a short Resposta with status and message or a full Nota.
 * After an accepted send, a key made of the provider's document and the RPS number is recorded for
 * each RPS in pointer files, and the print register later rebuilds the same key from a note to
 * find its RPS in the logs. The proxies forward to those commands or refuse what the standard does
 * not offer.
 */
#include "fiscal/nfse/providers/qbkEddyDataCollection.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/Format.h"
#include "common/Json.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::eddydata {

namespace {

// Has static lifetime so that JsonParaXml can bind a reference to it when the answer has no
// "dados", without copying the JSON.
const nlohmann::json kNulo;

// Each name is both the JSON key that is read and the element that is written. The print register
// reads prestador_cnpj_cpf and rps_numero from the resulting Nota, so renaming either here breaks
// the search for the RPS.
const char* const kCamposNota[] = {
    "id", "numero", "codverificacao", "datahoraemissao", "rps_numero", "rps_data", "tomador_nome",
    "tomador_cnpjcpf", "tomador_inscrmunicipal", "tomador_endereco", "tomador_logradouro", "tomador_numero",
    "tomador_complemento", "tomador_bairro", "tomador_cep", "tomador_municipio", "tomador_uf", "tomador_email",
    "discriminacao", "observacao", "valortotal", "basecalculo", "valoriss", "issretido", "valorinss", "aliqinss",
    "valorirrf", "aliqirrf", "total_retencao", "csll", "aliq_csll", "cofins", "aliq_cofins", "pis", "aliq_pis",
    "tomador_municipio_prestado", "prestador_razao", "prestador_cnpj_cpf", "prestador_insc_municipal",
    "prestador_endereco", "prestador_logradouro", "prestador_numero", "prestador_complemento", "prestador_bairro",
    "prestador_cep", "prestador_municipio", "prestador_uf", "prestador_email", "servico_descricao",
    "valor_aliquota_servico", "estado_documento"};
const char* const kCamposServico[] = {"codigo_servico", "descricao_servico", "base_calculo", "valor_retencao",
                                      "aliquota_iss_retido", "aliquota_iss", "valor_iss"};
// The order matters: these values are sent without names, separated by bars, so the position alone
// tells them apart.
const char* const kCamposItem[] = {"CodigoItemListaServico", "DiscriminacaoServico", "BaseCalculo", "AliquotaServico",
                                   "ValorIss", "AliquotaRetencao", "ValorAliquotaRetencao"};

// Searches depth first, starting with the node itself, and returns the first match in document
// order or an empty node. Names are compared exactly, case included.
fb::xml::Node Achar(const fb::xml::Node& aNo, const std::string& aNome) {
  if (aNo.localName() == aNome) return aNo;
  for (const fb::xml::Node& f : aNo.childElements())
    if (fb::xml::Node d = Achar(f, aNome)) return d;
  return {};
}

// Looks at direct children only and takes the first match; a missing child and an empty one both
// give an empty string.
std::string TextoFilho(const fb::xml::Node& aNo, const std::string& aNome) {
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == aNome) return f.text();
  return {};
}

// A JSON value as the reply's text: a string as it is, null as nothing, anything else written.
std::string Texto(const nlohmann::json& v) {
  // Strings are taken out directly because dump() would put quotes around them. A boolean true is
  // dumped as "true", the text that ExecutarEnvio expects in Status.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// Entry i of a list sent as an array or as an object keyed "0", "1", ...
const nlohmann::json* Entrada(const nlohmann::json& aLista, std::size_t aIndice) {
  // The pointer refers to an element inside the list, so it is valid only while that JSON lives. A
  // null result also ends the service loop in JsonParaXml.
  if (aLista.is_array()) return aIndice < aLista.size() ? &aLista[aIndice] : nullptr;
  if (aLista.is_object()) {
    auto it = aLista.find(std::to_string(aIndice));
    return it == aLista.end() ? nullptr : &*it;
  }
  return nullptr;
}

// A value that is not an object, a missing key and a null all give an empty string, so callers
// need no check of their own.
std::string Campo(const nlohmann::json& aObjeto, const char* aNome) {
  if (!aObjeto.is_object()) return {};
  auto it = aObjeto.find(aNome);
  return it == aObjeto.end() ? std::string() : Texto(*it);
}

}  // namespace

// Produces a flat object whose members keep the order of the XML elements, thanks to ordered_json.
// A consultarNFSe element takes priority over an Rps, and XML with neither becomes "{}".
std::string XmlParaJson(const std::string& aXml) {
  // Checked ahead of parsing so that malformed XML is reported with this message and exception
  // type.
  if (!fb::xml::Document::isWellFormed(aXml))
    throw EqbkNFSeXmlInvalidoServico("Ocorreu um problema ao transformar o XML em JSON, Xml está invalido!");
  const fb::xml::Document doc = fb::xml::Document::parse(aXml);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Each member: the child's local name and its text (entities read, so the city gets "&", not "&amp;").
  if (const fb::xml::Node consulta = Achar(doc.root(), "consultarNFSe")) {
    // Assignment by name means that of two children with the same name the last one wins.
    for (const fb::xml::Node& f : consulta.childElements()) j[f.localName()] = f.text();
    return j.dump();
  }
  const fb::xml::Node rps = Achar(doc.root(), "Rps");
  if (!rps) return j.dump();
  // Searches the child's whole XML, so the service list is skipped here and not sent as joined
  // text; it is flattened separately below.
  for (const fb::xml::Node& f : rps.childElements())
    if (fb::ifind(f.xml(), "itens_servico") == std::string::npos) j[f.localName()] = f.text();
  std::string itens;
  if (const fb::xml::Node lista = Achar(rps, "itens_servico")) {
    for (const fb::xml::Node& s : lista.childElements()) {
      if (s.localName() != "servico") continue;
      // Each value is preceded by a bar and each service ends in "|#". A missing value still takes
      // its place: 0101, Aula, 100, 2, 2 and two absent fields give "|0101|Aula|100|2|2|||#".
      for (const char* c : kCamposItem) itens += "|" + TextoFilho(s, c);
      itens += "|#";
    }
  }
  // Set even when there are no services, so the member is then present as an empty string.
  j["itens_servico"] = itens;
  return j.dump();
}

// Refuses answers without the expected shape, then chooses between two results: Resposta when
// "dados" is empty and Nota when it holds something. The steps after each RecusarResposta call
// rely on it not returning.
std::string JsonParaXml(const std::string& aResposta) {
  ConferirMensagemDoServico(aResposta);
  // Whatever comes before the first brace is dropped, so text in front of the object does not make
  // the parse fail.
  const auto inicio = aResposta.find('{');
  if (inicio == std::string::npos) RecusarResposta("o retorno não tem um objeto JSON", aResposta);
  nlohmann::json j;
  try {
    j = fb::LerJson(std::string_view(aResposta).substr(inicio));
  } catch (const fb::EJsonInvalido& e) {
    RecusarResposta(e.what(), aResposta);
  }
  if (!j.is_object()) RecusarResposta("o retorno não é um objeto JSON", aResposta);
  // The service's answer always says how the call went, or carries the data: an object with none
  // of its members ("{}", an error of a proxy) is no answer of it.
  if (!j.contains("success") && !j.contains("message") && !j.contains("dados"))
    RecusarResposta("o objeto JSON não tem \"success\", \"message\" nem \"dados\"", aResposta);
  const nlohmann::json& dados = j.contains("dados") ? j["dados"] : kNulo;
  // Null, "", [] and {} all count as no data. The type test keeps numbers and booleans, which have
  // no emptiness of that kind, out of this case.
  const bool vazio = dados.is_null() || ((dados.is_string() || dados.is_array() || dados.is_object()) && dados.empty());
  if (vazio) {
    // ExecutarEnvio and the synchronous proxy's XPaths read this Status element. Dados keeps the
    // kind of emptiness visible: null is written "null", an empty array "[]", and an empty string
    // as nothing.
    return "<Resposta><Status>" + EscaparXml(Campo(j, "success")) + "</Status><Mensagem>" +
           EscaparXml(Campo(j, "message")) + "</Mensagem><Dados>" +
           EscaparXml(dados.is_null() ? std::string("null") : Texto(dados)) + "</Dados></Resposta>";
  }
  // The data is positional: entry 0 is the note and entry 1 the list of its services.
  const nlohmann::json* nota = Entrada(dados, 0);
  std::string xml = "<Nota>";
  // All fields are written, even when the entry or the key is missing, so readers of the Nota find
  // a fixed set of elements.
  for (const char* c : kCamposNota) xml += std::string("<") + c + ">" + EscaparXml(nota ? Campo(*nota, c) : "") + "</" + c + ">";
  xml += "<itens_servico>";
  if (const nlohmann::json* servicos = Entrada(dados, 1)) {
    // Stops at the first index without an entry, so in a list keyed "0", "1", "3" the last service
    // is not reached.
    for (std::size_t i = 0; const nlohmann::json* s = Entrada(*servicos, i); ++i) {
      xml += "<Servico>";
      for (const char* c : kCamposServico) xml += std::string("<") + c + ">" + EscaparXml(Campo(*s, c)) + "</" + c + ">";
      xml += "</Servico>";
    }
  }
  return xml + "</itens_servico></Nota>";
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasEddyData() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSEddyData>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaEddyData>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentEddyData>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeEddyData>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeEddyData>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeEddyData>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeEddyData>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEddyData>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinEddyData>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeEddyData>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeEddyData>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeEddyData>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeEddyData>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeEddyData>(), true},
  };
}

// The base here is TqbkAbrasfCollection, not the 2.x collection that EL20 and EReceita build on.
void TqbkEddyDataCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasEddyData());
}

// ---- the web commands ------------------------------------------------------------------------------

std::string TqbkEddyDataItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The address is resolved before the try, so a failure to find it is not reported as a
  // communication error.
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  // Raised as it is: the request itself is wrong, nothing was sent.
  const std::string json = XmlParaJson(aRequisicao);
  // "ModoEnvio" chose between two ways of posting the same request; both send this one.
  (void)LerChaveCidade(aComponente, "ModoEnvio");
  // A communication error passes through unchanged, keeping its message free of a second prefix.
  // Other standard exceptions are wrapped, including those raised while the answer is converted,
  // since JsonParaXml runs inside the block.
  try {
    TqbkRequisicaoRest r;
    r.Url = url;
    // A timeout set in the command's data wins over the general REST one.
    r.TimeOut = GetDados().TimeOut.value_or(kTimeOutRest);
    r.TipoConteudo = "application/json; charset=utf-8";
    r.Corpo = json;
    return JsonParaXml(EnviarRest(aComponente, r).Corpo);
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string("Ocorreu um erro durante a comunicação com o servidor: ") +
                                                   e.what());
  }
}

TqbkEnviarLoteRPSEddyData::TqbkEnviarLoteRPSEddyData()
    : TqbkEddyDataItem({.NomeServico = "", .PrefixoArquivoLog = "enviar_lote_rps_", .TipoServico = 0,
                        .Parametros = std::vector<std::string>{"XML", "Extras"},
                        .XPathIdentificador = "//*[local-name()=\"rps_numero\"]"}) {}

// The password is required in the Extras and enters the request as a token right after
// local_prestacao. The replacement hangs on that closing tag: each occurrence gets a token, and a
// request without the tag gets none.
std::string TqbkEnviarLoteRPSEddyData::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string senha;
  LerParametroExtra(Parametros().GetValue("Extras"), "Senha", true, senha);
  // The name registered must match the element written in the next statement, or the password
  // would not be covered by the secret's registration.
  RegistrarSegredo(fb::SecretPlace::element("token"));
  std::string xml = fb::replaceAll(Parametros().GetValue("XML"), "</local_prestacao>",
                                   "</local_prestacao><token>" + EscaparXml(senha) + "</token>");
  // Only production switches the state from H to N. The match is literal, so the element must have
  // no spaces or attributes.
  if (aComponente->GetAmbiente() == akProducao)
    xml = fb::replaceAll(xml, "<estado_documento>H</estado_documento>", "<estado_documento>N</estado_documento>");
  return xml;
}

void TqbkEnviarLoteRPSEddyData::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
  std::string status;
  // The carriage return references are removed from the copy that is searched; the stored response
  // keeps them.
  fb::engine::LerValorXPath(fb::replaceAll(GetResponse(), "&#xD;", ""), "//*[local-name()=\"Status\"]", status);
  // Anything other than exactly "true", including a Nota or a reply without Status, ends here and
  // creates no pointer file.
  if (status != "true") return;
  // The city has issued the notes: a key that cannot be made is recorded in the exception log and
  // its file skipped; the answer stays the city's.
  // The request as sent, whether plain or carried escaped (ExtrairCData alone would cut a plain
  // request whose texts hold an escaped "<").
  const std::string xml = ConteudoMensagem(aRequisicao, "//*[local-name()=\"Rps\"]");
  // Stays at zero when the request cannot be read, so the loop is skipped and the accepted send
  // still ends normally.
  int n = 0;
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    n = doc.SelectNodes("//*[local-name()=\"Rps\"]") ? static_cast<int>(doc.GetNodeList().size()) : 0;
  } catch (const std::exception& e) {
    // The exception is built but not thrown, on purpose: throwing would turn a send the city
    // accepted into a failure.
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
  std::vector<std::string> chaves;
  // XPath positions start at 1. Without parentheses around the path, [i] counts the Rps elements
  // among siblings of one parent, so the loop depends on all of them sharing that parent.
  for (int i = 1; i <= n; ++i) {
    // The try is inside the loop so that one RPS without a usable key does not cost the others
    // theirs.
    try {
      std::string cnpj, numero;
      if (!fb::engine::LerValorXPath(
              xml, fb::formatMessage("//*[local-name()=\"Rps\"][%d]//*[local-name()=\"prestador_cnpjcpf\"]", i), cnpj))
        throw EqbkNFSeException(
            "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
      if (!fb::engine::LerValorXPath(
              xml, fb::formatMessage("//*[local-name()=\"Rps\"][%d]/*[local-name()=\"%s\"]", i, "rps_numero"), numero))
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           "rps_numero");
      chaves.push_back(ChaveRpsEddyData(cnpj, numero));
    } catch (const std::exception& e) {
      EqbkNFSeXmlInvalidoServico registro(e.what());
    }
  }
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

TqbkConsultarNFSeEddyData::TqbkConsultarNFSeEddyData()
    : TqbkEddyDataItem({.NomeServico = "", .PrefixoArquivoLog = "consultar_nfse_", .TipoServico = 4,
                        .Parametros = std::vector<std::string>{"XML", "NumeroNFSe", "Extras"}}) {}

// NumeroNFSe carries the verification code here, as the error text tells the user. Password and
// code are escaped before filling, and their order must follow the places of the template.
std::string TqbkConsultarNFSeEddyData::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string senha;
  LerParametroExtra(Parametros().GetValue("Extras"), "Senha", true, senha);
  RegistrarSegredo(fb::SecretPlace::element("token"));
  const std::string numero = Parametros().GetValue("NumeroNFSe");
  if (fb::trim(numero).empty())
    throw EqbkNFSeCheckParams(
        "Código de verificação não foi informado. Informe o código de verificação no campo NumeroNFSe.");
  const std::string nome = "ConsultarNfse.xml";
  const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
  return TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(senha), EscaparXml(numero));
}

// The log takes its identifier from the parameter, so the request text is not needed.
std::string TqbkConsultarNFSeEddyData::ObterIdentificadorEnvio(const std::string&) {
  return Parametros().GetValue("NumeroNFSe");
}

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaEddyData::RetornaQuebraDeLinhaPadrao() { return std::string(); }

// A missing "XML" is answered with a message as the normal response instead of an error. Callers
// therefore cannot count on an exception when a query brought no note.
void TqbkExtractEscapedContentEddyData::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    SetResponse(xml);
  } catch (const EqbkNFSeException&) {
    SetResponse("Consulta de NFSe não retornou nota, verifique o número informado.");
  }
}

// Writing and reading pointer files both use this function, so any change to it orphans the files
// already on disk. "11.222.333/0001-81" becomes "11222333000181", and number "000123" becomes
// "123". std::stoll throws for a number without leading digits or too large for a long long, so
// callers must handle that.
std::string ChaveRpsEddyData(const std::string& aDocumento, const std::string& aNumero) {
  std::string digitos;
  for (char ch : aDocumento)
    if (ch != '/' && ch != '-' && ch != '.') digitos += ch;
  return fb::engine::ChavePonteiro({{fb::trim(digitos), 14, '0'}, {std::to_string(std::stoll(fb::trim(aNumero)))}});
}

std::string TqbkGerarRegisterXmlNFSeEddyData::ComandoSelecaoRpsChave() { return "//*[local-name()=\"Rps\"]"; }

// The provider's document comes from the note, not from the component. Notes name it
// prestador_cnpj_cpf, while the request in the log says prestador_cnpjcpf.
void TqbkGerarRegisterXmlNFSeEddyData::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                     int aIndice, const std::string& aRpsLogEnvio) {
  auto valor = [&](const char* aCampo) {
    // The parentheses make the index count notes over the whole document, whatever their parents.
    const std::string xpath =
        fb::formatMessage("(//*[local-name()=\"Nota\"])[%d]/*[local-name()=\"%s\"]", aIndice, aCampo);
    return aSelecao.SelectNode(xpath) ? fb::trim(aSelecao.GetNode().text()) : std::string();
  };
  AbrirTag("Rps");
  // Series and type are passed empty because the key has only the document and the number. If
  // nothing is found, the Rps element is left empty.
  const std::string rps =
      ExtrairRpsDosArquivosDeLog(valor("prestador_cnpj_cpf"), valor("rps_numero"), "", "", aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSeEddyData::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                                 const std::string&, const std::string&,
                                                                 TqbkCustomNFSe* aComponente) {
  // A null component is accepted, and the current print directory is used in its place.
  const std::string pasta =
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual();
  const std::string arquivo = fb::engine::ArquivoPonteiroDaChave(pasta, ChaveRpsEddyData(aCnpj, aNumero));
  std::error_code ec;
  // The error_code overload reports trouble as false and does not throw, so a missing or
  // unreachable pointer file simply means that no log is known.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  // The content of the pointer file is the name of the log that holds the RPS; the trim drops a
  // trailing line break, which would spoil that name.
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeEddyData::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                         const std::string& aNumero, const std::string&,
                                                                         const std::string&, TqbkCustomNFSe* aComponente,
                                                                         const std::string& aRpsLogEnvio) {
  // Returns early because std::stoll throws on an empty number when the key is made.
  if (aCnpj.empty() || aNumero.empty()) return {};
  try {
    // Log text given by the caller takes precedence, and no pointer file is read then.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, "", "");
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, "", "", aComponente);
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    // Without a pointer or a log text the result is empty, which callers treat as not found.
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, "", "") : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    throw;
  } catch (const std::exception& e) {
    // Other failures, such as a number that cannot be converted, are raised as a print exception
    // so callers deal with one type.
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// Both sides go through the same key function, so punctuation in the document and leading zeros in
// the number make no difference. An RPS in the log whose key cannot be made counts as no match and
// does not stop the search.
bool TqbkGerarRegisterXmlNFSeEddyData::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                        const std::string& aNumero, const std::string&,
                                                        const std::string&) {
  try {
    return ChaveRpsEddyData(TextoFilho(aNo, "prestador_cnpjcpf"), TextoFilho(aNo, "rps_numero")) ==
           ChaveRpsEddyData(aCnpj, aNumero);
  } catch (const std::exception&) {
    return false;
  }
}

std::string TqbkGerarRegisterXmlNFSeEddyData::ComandoNodeRps() { return "//*[local-name()=\"Rps\"]"; }
std::string TqbkGerarRegisterXmlNFSeEddyData::ComandoNodeNfse() { return "//*[local-name()=\"Nota\"]"; }
std::string TqbkGerarRegisterXmlNFSeEddyData::ComandoNodeNfsePorIndice() { return "(//*[local-name()=\"Nota\"])[%d]"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeEddyData::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  // The delimiter goes once at each end of the whole text, not between the RPS: with ";" the
  // result is ";" + XML + ";". An empty one leaves the XML as it is.
  return delimitador.empty() ? aXml : delimitador + aXml + delimitador;
}

// Nothing is signed: the required "XML" is returned as it came, so callers that sign before
// sending can keep the same sequence.
void TqbkAssinar_ProxyNFSe_QuoinEddyData::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeEddyData::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

// The service gives no error code, so a Status containing "false", as written by JsonParaXml,
// takes its place.
std::string TqbkEnviarSincrono_ProxyNFSeEddyData::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"Status\" and contains (text(), \"false\")]";
}

// An accepted send brings no note number in the Resposta, so the Status containing "true" serves
// as the sign of success.
std::string TqbkEnviarSincrono_ProxyNFSeEddyData::RetornaXPathNumeroNfseSincrono() {
  return "//*[local-name()=\"Status\" and contains (text(), \"true\")]";
}

// Translates the proxy's parameter names to those of ConsultarNFSe and runs that command. The
// Extras must be passed along because the query requires the Senha in them.
void TqbkConsultarNota_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

// Refuses directly, as does the proxy below, so neither entry point reaches the inherited
// cancellation.
void TqbkCancelarNFSeEddyData::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Cancelamento de NFSe não disponível para o padrão EddyData.");
}

void TqbkCancelarNota_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Cancelamento de NFSe não disponível para o padrão EddyData.");
}

void TqbkConsultarLote_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para o padrão EddyData.");
}

void TqbkConsultarNFSePorRPS_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe por RPS não disponível para o padrão EddyData.");
}

void TqbkEnviar_ProxyNFSeEddyData::InternalExecute(TqbkCustomNFSe*) {
  // The "\r" is part of the message and separates its two sentences into lines.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

}  // namespace fb::nfse::eddydata
