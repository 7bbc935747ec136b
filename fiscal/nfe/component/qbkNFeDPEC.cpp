/*
 * Builds, signs, sends and queries DPEC declarations, and prints, exports or edits the layout of
 * the DANFE that carries the registration. A caller passes a batch through GerarXMLDPEC,
 * AssinarDPEC and EnviarDPEC in that order, each taking the text the previous one returned;
 * ConsultarDPEC stands apart and asks about an existing declaration. Request bodies come from
 * template files on disk whose %s slots are filled by position, so templates and calls must change
 * together. The printing methods share one parameter list, which PrepararImpressao rebuilds before
 * the DPEC protocol and time are added.
 */
#include "fiscal/nfe/component/qbkNFeDPEC.h"

#include <filesystem>
#include <system_error>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// Names the INI section, and is also assigned to SectionINI before the base class loads or saves.
const char* kSecao = "DPEC";

}  // namespace

// Builds each template as a pair of file name and text. Every %s is a slot filled later by
// position, so adding, removing or swapping one also means changing the formatMessage call that
// uses that template.
std::vector<std::pair<std::string, std::string>> TemplatesDPEC() {
  const std::string ns = "http://www.portalfiscal.inf.br/nfe";
  const std::string soap = "http://www.w3.org/2003/05/soap-envelope";
  auto envelope = [&](const std::string& servico) {
    return "<soap:Envelope xmlns:soap=\"" + soap + "\"><soap:Body><sceDadosMsg xmlns=\"" + ns + "/wsdl/" + servico +
           "\">%s</sceDadosMsg></soap:Body></soap:Envelope>";
  };
  // Two slots, in this order: the environment code, then the value searched for. ConsultarDPEC
  // passes its arguments in the same order. The element name is fixed here, so chNFe and nRegDPEC
  // need separate templates.
  auto consulta = [&](const std::string& campo) {
    return "<consDPEC xmlns=\"" + ns + "\" versao=\"1.01\"><tpAmb>%s</tpAmb><xServ>CONSULTAR DPEC</xServ><" + campo +
           ">%s</" + campo + "></consDPEC>";
  };
  return {
      {"assinar_dpec.xml", "<envDPEC xmlns=\"" + ns + "\" versao=\"1.01\">%s</envDPEC>"},
      {"pedido_enviardpecnfe.soap", envelope("SCERecepcaoRFB")},
      {"pedido_consultadpecnfe.xml", consulta("chNFe")},
      {"pedido_consultadpecreg.xml", consulta("nRegDPEC")},
      {"pedido_consultadpecnfe.soap", envelope("SCEConsultaRFB")},
  };
}

// Writes the five templates into each of the three version folders, so a full run returns 15
// paths. An error creating a folder throws and ends the run, leaving the files already written in
// place.
std::vector<fs::path> InstalarTemplatesDPEC(const fs::path& home) {
  std::vector<fs::path> escritos;
  for (const char* vm : {"vm50", "vm50a", "vm60"}) {
    const fs::path pasta = home / "NFE" / "Templates" / vm / "DPEC";
    fs::create_directories(pasta);
    for (const auto& [nome, texto] : TemplatesDPEC()) {
      fb::writeFileAtomic(pasta / nome, texto);
      escritos.push_back(pasta / nome);
    }
  }
  return escritos;
}

// Starts on the vm50 layout with the contingency phrase and two copies. These are only starting
// values, because the settings can be changed or loaded afterwards.
TqbkNFeDPEC::TqbkNFeDPEC() {
  SetVersaoManual(vm50);
  DanfeSettings().FraseContingencia =
      "DANFE impresso em contingência - DPEC regularmente recebida pela Receita Federal do Brasil";
  DanfeSettings().QtdeCopias = 2;
  SectionINI = kSecao;
}

// ---- templates and configuration -------------------------------------------------------------

std::string TqbkNFeDPEC::ObterDiretorioTemplatesBase(const std::string& pasta) const {
  // Appends the folder name without a separator, so the base path has to end in one: "x/vm50/"
  // becomes "x/vm50/DPEC/". The closing slash is added only when the folder exists; the error_code
  // overload makes a failed check count as "not a folder" instead of throwing.
  std::string p = TqbkCustomNFe::ObterDiretorioTemplatesBase(pasta) + "DPEC";
  std::error_code ec;
  if (fs::is_directory(p, ec)) p += "/";
  return p;
}

// Uses the template folder as it is, with no further subfolder; ObterTemplate builds its paths
// from this result.
std::string TqbkNFeDPEC::ObterDiretorioTemplatesUF() const { return DiretorioTemplates(); }

// Reads the template from disk at each call, so an edited file takes effect on the next request.
// The slash is added when missing because the folder may come back without one, and a template
// that can't be found throws with the full path tried.
std::string TqbkNFeDPEC::ObterTemplate(const std::string& nomeTemplate) {
  std::string pasta = ObterDiretorioTemplatesUF();
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  const std::string caminho = pasta + nomeTemplate;
  const std::string achado = ArquivoExistenteNFe(caminho);
  if (achado.empty())
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", DiretorioLogErro(),
                                                   caminho);
  return ObterKarstUtils().LerArquivo(achado);
}

// The section is set again before each load or save, here and in the three methods below, so a
// SectionINI changed since construction does not reach the base class call.
void TqbkNFeDPEC::SaveConfig(const std::string& nome) {
  SectionINI = kSecao;
  TqbkCustomNFe::SaveConfig(nome);
}
void TqbkNFeDPEC::SaveConfigContent(fb::IniFile* ini) {
  SectionINI = kSecao;
  TqbkCustomNFe::SaveConfigContent(ini);
}
void TqbkNFeDPEC::LoadConfig(const std::string& nome) {
  SectionINI = kSecao;
  TqbkCustomNFe::LoadConfig(nome);
}
void TqbkNFeDPEC::LoadConfigContent(fb::IniFile* ini) {
  SectionINI = kSecao;
  TqbkCustomNFe::LoadConfigContent(ini);
}

void TqbkNFeDPEC::CarregarConfiguracoes(fb::IniFile& ini) {
  // The base class loads first, so the DPEC server files and logo read below replace whatever it
  // set for them. A missing key falls back to the default given, which for the logo is an empty
  // value.
  TqbkCustomNFe::CarregarConfiguracoes(ini);
  SetArquivoServidoresHom(ini.readString(kSecao, "ArquivoServidoresHom", "nfeServidoresHomDPEC.ini"));
  SetArquivoServidoresProd(ini.readString(kSecao, "ArquivoServidoresProd", "nfeServidoresProdDPEC.ini"));
  DanfeSettings().LogotipoEmitente = ini.readString(kSecao, "LogotipoEmitente", "");
}

void TqbkNFeDPEC::SalvarConfiguracoes(fb::IniFile& ini) {
  // Writes the same three keys that CarregarConfiguracoes reads back; a key renamed in one method
  // must be renamed in the other.
  TqbkCustomNFe::SalvarConfiguracoes(ini);
  ini.writeString(kSecao, "ArquivoServidoresHom", arquivoServidoresHom_);
  ini.writeString(kSecao, "ArquivoServidoresProd", arquivoServidoresProd_);
  ini.writeString(kSecao, "LogotipoEmitente", DanfeSettings().LogotipoEmitente);
}

// ---- the request --------------------------------------------------------------------------------

std::string TqbkNFeDPEC::GerarXMLDPEC(const std::string& lote) {
  int total = 0;
  // Counts the notes by their opening text and moves one character past each match to find the
  // next. The total bounds the index given to ObterInfNFe, so a batch of two notes yields indexes
  // 0 and 1 and two resNFe blocks.
  for (auto p = lote.find("<infNFe"); p != std::string::npos; p = lote.find("<infNFe", p + 1)) ++total;
  std::string resumos, ie;
  for (int i = 0; i < total; ++i) {
    const std::string nota = TqbkNFeXmlUtils::ObterInfNFe(i, lote, false);
    // The recipient's block is cut out first, so that CNPJ, CPF and UF are looked up inside it and
    // not taken from the issuer, which has tags of the same names.
    const std::string dest = ObterValorTag("dest", nota);
    const std::string cnpjDest = ObterValorTag("CNPJ", dest);
    // CNPJ wins when present. Otherwise a CPF element is written, even if its value is empty.
    const std::string doc =
        !cnpjDest.empty() ? "<CNPJ>" + cnpjDest + "</CNPJ>" : "<CPF>" + ObterValorTag("CPF", dest) + "</CPF>";
    const std::string totais = ObterValorTag("total", nota);
    resumos += fb::formatMessage(
        "<resNFe><chNFe>%s</chNFe>%s<UF>%s</UF><vNF>%s</vNF><vICMS>%s</vICMS><vST>%s</vST></resNFe>",
        ObterChaveInfNFe(nota), doc, ObterValorTag("UF", dest), ObterValorTag("vNF", totais),
        ObterValorTag("vICMS", totais), ObterValorTag("vST", totais));
    // Overwritten on every pass, so the header carries the IE of the last note. The batch is
    // therefore expected to come from a single issuer.
    ie = ObterValorSubTag("emit", "IE", nota);
  }
  // The CNPJ fills two slots: the Id attribute, after the prefix "DPEC", and the CNPJ element.
  // AssinarDPEC later looks for that Id.
  return fb::formatMessage(
      "<infDPEC Id=\"DPEC%s\"><ideDec><cUF>%s</cUF><tpAmb>%s</tpAmb><verProc>%s</verProc><CNPJ>%s</CNPJ><IE>%s</IE>"
      "</ideDec>%s</infDPEC>",
      CNPJ, ObterCodigoUFEmitente(), AmbienteParaTpAmb(Ambiente), "1.0", CNPJ, ie, resumos);
}

std::string TqbkNFeDPEC::AssinarDPEC(const std::string& xml) {
  auto& u = ObterKarstUtils();
  // Accents go before signing, because changing the signed content afterwards would invalidate the
  // signature.
  const std::string texto = u.RemoverAcentosPadrao(xml);
  CheckCertificate();
  const std::string doc = u.PrepararXml(fb::formatMessage(ObterTemplate("assinar_dpec.xml"), texto));
  auto& karst = ObterKarstX();
  // Tells the signer which element to sign; it must match the element name that GerarXMLDPEC
  // writes.
  karst.SignerSettings().ElementoAssinar = "infDPEC";
  std::string id;
  try {
    // A lookup that throws is treated like one that finds nothing, so both end in the same DPEC
    // exception below.
    id = TqbkNFeXmlUtils::ObterIdXml(doc, "");
  } catch (const std::exception&) {
    id.clear();
  }
  if (id.empty()) throw EqbkNFeDPecException("Campo Id não encontrado para o DPEC", DiretorioLogErro());
  std::string assinado;
  try {
    assinado = karst.AssinarXml(doc, id);
  } catch (const std::exception& e) {
    throw EqbkSignatureException(e.what(), DiretorioLogErro());
  }
  return TqbkNFe::LimparAssinatura(assinado);
}

// Finds an address in section "AN" of the servers file. A null INI, a missing key and a value of
// only blanks all lead to the same exception, which names the file of the current environment.
std::string TqbkNFeDPEC::UrlAN(const std::string& chave) {
  fb::IniFile* ini = CarregarServidoresIni();
  std::string url = ini ? fb::trim(ini->readString("AN", chave, "")) : std::string();
  if (url.empty())
    throw CreateFmt<EqbkNFeAddressException>("Servidor para %s não definido no arquivo: %s", DiretorioLogErro(), chave,
                                             Ambiente == akProducao ? ArquivoServidoresProd() : ArquivoServidoresHom());
  return url;
}

std::string TqbkNFeDPEC::EnviarDPEC(const std::string& xml, const std::string& identificador) {
  // Validation is optional and comes before the log entry, so a document refused by the schema is
  // neither logged nor sent.
  if (ValidarEsquemaAntesEnvio) {
    try {
      ObterKarstUtils().ValidarPorSchemaLocation(xml, DiretorioEsquemas());
    } catch (const std::exception& e) {
      throw CreateFmt<EqbkNFeSchemaValidationException>("Validation Error %s", DiretorioLogErro(), std::string(e.what()));
    }
  }
  // Logged before the call, so the request stays on record even if the service fails; the response
  // is logged only when one arrives.
  GravarLog(xml, "envdpec", "", identificador);
  std::string resposta;
  try {
    // The address and template lookups sit inside the try, so their failures also reach the caller
    // as the generic sending error.
    const std::string url = UrlAN("NfeRecepcao");
    const std::string ns = GetNamespaceNFe();
    resposta = ObterKarstX().ChamarServico(url, fb::formatMessage(ObterTemplate("pedido_enviardpecnfe.soap"), xml),
                                           CaminhoWsdlNFe(ns, "/nfe/wsdl/SCERecepcaoRFB/sceRecepcaoDPEC"),
                                           "sceRecepcaoDPECResult", CaminhoWsdlNFe(ns, "/nfe/wsdl/SCERecepcaoRFB"));
  } catch (const std::exception&) {
    throw EqbkSoapException("Erro ao enviar DPEC", DiretorioLogErro());
  }
  GravarLog(resposta, "retdpec", "", identificador);
  return resposta;
}

std::string TqbkNFeDPEC::ConsultarDPEC(int tipo, const std::string& valor) {
  CheckCertificate();
  const std::string log = DiretorioLogErro();
  // Lengths are counted in characters, not bytes. Only the length is tested here, not whether the
  // characters are digits.
  if (tipo == 0 && fb::utf8Length(valor) != 44) throw EqbkNFeCheckParams("A Chave da Nota deve possuir 44 dígitos.", log);
  if (tipo == 1 && fb::utf8Length(valor) != 15) throw EqbkNFeCheckParams("O Registro de DPEC deve possuir 15 dígitos.", log);
  // Removing accents must leave the value unchanged; any difference means it held some, and the
  // query is refused instead of being sent with altered text.
  if (ObterKarstUtils().RemoverAcentosPadrao(valor) != valor)
    throw CreateFmt<EqbkNFeCheckParams>("O Parâmetro não pode conter acentos: %s", log, valor);
  std::string pedido;
  if (tipo == 0 || tipo == 1)
    pedido = fb::formatMessage(ObterTemplate(tipo == 0 ? "pedido_consultadpecnfe.xml" : "pedido_consultadpecreg.xml"),
                               AmbienteParaTpAmb(Ambiente), valor);
  GravarLog(pedido, "ped-sit-dpec", "", "");
  std::string resposta;
  try {
    const std::string url = UrlAN("NfeConsulta");
    const std::string ns = GetNamespaceNFe();
    resposta = ObterKarstX().ChamarServico(url, fb::formatMessage(ObterTemplate("pedido_consultadpecnfe.soap"), pedido),
                                           CaminhoWsdlNFe(ns, "/nfe/wsdl/SCEConsultaRFB/sceConsultaDPEC"),
                                           "sceConsultaDPECResult", CaminhoWsdlNFe(ns, "/nfe/wsdl/SCEConsultaRFB"));
  } catch (const std::exception&) {
    throw EqbkSoapException("Erro no envio do pacote de consulta DPEC", log);
  }
  GravarLog(resposta, "sit-dpec", "", "");
  return resposta;
}

// ---- printing -----------------------------------------------------------------------------------

void TqbkNFeDPEC::PrepararImpressao(const std::string& xml, const std::string& protocolo,
                                    const std::string& dataHora) {
  // Both values are checked before the parameter list is touched, so a refused call leaves the
  // earlier list intact.
  if (protocolo.empty()) throw EqbkCheckParams("Número de Protocolo do DPEC não foi informado", DiretorioLogErro());
  if (dataHora.empty()) throw EqbkCheckParams("Data Hora do DPEC não foi informado", DiretorioLogErro());
  // Clears and refills the parameter list. Callers must add their own parameters after this
  // method, or they would be lost.
  ObterParametrosDanfe(false);
  ObterDanfe().SetXML(ObterXmlImpressao(xml));
}

void TqbkNFeDPEC::ImprimirDanfe(const std::string& xml, const std::string& protocolo, const std::string& impressora,
                                const std::string& /*ignorado*/, const std::string& dataHora) {
  PrepararImpressao(xml, protocolo, dataHora);
  DefinirParametroDanfe("Impressora", impressora);
  DefinirParametroDanfe("ProtocoloDPEC", protocolo);
  DefinirParametroDanfe("DataHoraDPEC", dataHora);
  auto& d = ObterDanfe();
  // The print object receives the list as text built at this moment, so parameters defined after
  // this line would not be in it.
  d.SetParams(ParametrosDanfe());
  d.Imprimir();
}

void TqbkNFeDPEC::EditarModeloDanfe(const std::string& xml, const std::string& protocolo, const std::string& modelo,
                                    const std::string& dataHora) {
  PrepararImpressao(xml, protocolo, dataHora);
  // Must follow PrepararImpressao, which resets the model entries that a chosen model replaces
  // here.
  ValidarModeloDanfe(modelo, xml);
  DefinirParametroDanfe("ProtocoloDPEC", protocolo);
  DefinirParametroDanfe("DataHoraDPEC", dataHora);
  auto& d = ObterDanfe();
  d.SetParams(ParametrosDanfe());
  d.EditarModelo();
}

void TqbkNFeDPEC::ExportarDANFE(const std::string& xml, const std::string& protocolo, const std::string& arquivo,
                                int formato, const std::string& modelo, const std::string& dataHora) {
  PrepararImpressao(xml, protocolo, dataHora);
  ValidarModeloDanfe(modelo, xml);
  DefinirParametroDanfe("ProtocoloDPEC", protocolo);
  DefinirParametroDanfe("DataHoraDPEC", dataHora);
  // The destination is expanded before it is handed over, and it must be defined before SetParams
  // so that Exportar works with it.
  DefinirParametroDanfe("SalvarComo", ObterKarstUtils().ExpandirCaminho(arquivo));
  DefinirParametroDanfe("FormatoExportacao", std::to_string(formato));
  auto& d = ObterDanfe();
  d.SetParams(ParametrosDanfe());
  d.Exportar();
}

}  // namespace fb::nfe
