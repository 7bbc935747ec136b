// The "Salvador" collection: the ABRASF 1.x set plus a second, parallel document per RPS, its
// complementary data ("EnvioDadosComplementares": a "ListaRPSComplementar" of "RPSComplementar"
// with "InfRpsComplementar"), sent in a message of its own, signed separately and queried through
// three complementary queries whose answers are joined with the ordinary ones. Both documents are
// generated from TX2 through the XSD dataset. No cancellation and no synchronous send.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::salvador {

inline constexpr const char* kCancelamentoIndisponivel =
    "O cancelamento de NFS-e é através de processo administrativo aberto no SAC";
inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";

// The complementary message signed through the signing server: automatic ids on every
// InfRPSComplementar when the city's IdRpsAutomatico is on, one signature (kind 6) per
// InfRPSComplementar id in document order, then the whole DadosComplementares (kind 7, "D1").
std::string AssinarDadosComplementares(TqbkCustomNFSe* aComponente, const std::string& aXml);

// The collection's own 21 rows (ten replacing an ABRASF alias).
TqbkLinhasColecao LinhasSalvador();

// Registered as "Salvador": the rows of LinhasAbrasf, then those of LinhasSalvador.
class TqbkSalvadorCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot put into "RecepcionarLoteRps.xml" first, then the ABRASF send.
class TqbkEnviarLoteRPS : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXMLComplementar": parameters "NumeroLote" and "XML"; "EnviarLoteRpsEnvioComplementar.xml"
// (the city's IdTag, lot number, XML) signed by AssinarDadosComplementares.
class TqbkAssinarXMLComplementar : public TqbkAssinarXML {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": refused before anything is built or sent.
class TqbkCancelarNFSeSalvador : public TqbkCancelarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// A message generated from a TX2 file through the XSD dataset, by the schema and the mapping
// file of the city's schema folder. Parameters "ArquivoTX2" and "RemoverCaracteresEspeciais".
class TqbkTemplateGerarLoteXML : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string RetornaConfigSection() = 0;
  virtual std::string RetornaArquivoXsd() = 0;
  virtual std::string RetornaElementoXsd() = 0;
  virtual std::string RetornaNoInicialXsd() = 0;
  virtual std::string RetornaXPathIgnorado() = 0;
  virtual std::string RetornaCabecalhoXml() = 0;
};

// "GerarXMLPorTX2": the lot ("EnviarLoteRpsEnvio" from "ListaRps", section "XMLENVIO").
class TqbkGerarLoteXMLPorTX2 : public TqbkTemplateGerarLoteXML {
 public:
  std::string RetornaConfigSection() override;
  std::string RetornaArquivoXsd() override;
  std::string RetornaElementoXsd() override;
  std::string RetornaNoInicialXsd() override;
  std::string RetornaXPathIgnorado() override;
  std::string RetornaCabecalhoXml() override;
};

// "GerarDadosComplementaresPorTX2": the complementary message ("EnvioDadosComplementares" from
// "ListaRPSComplementar", section "XMLCOMPLEMENTAR").
class TqbkGerarDadosComplementaresPorTX2 : public TqbkTemplateGerarLoteXML {
 public:
  std::string RetornaConfigSection() override;
  std::string RetornaArquivoXsd() override;
  std::string RetornaElementoXsd() override;
  std::string RetornaNoInicialXsd() override;
  std::string RetornaXPathIgnorado() override;
  std::string RetornaCabecalhoXml() override;
};

// "ConsultarSituacaoNfse": parameters "Numero" and "CodigoMunicipio" (both required);
// "ConsultarSituacaoNfse.xml" (number, CNPJ, IM, municipality). Own service (kind 8).
class TqbkConsultarSituacaoNFSe : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRpsComplementar": parameters "XML", "LoteXML" and "DadosComplementares" (the last two
// required); "RecepcionarLoteRpsComplementar.xml" (lot, complementary message). Own service. As the
// lot send does, a reply with a protocol writes a pointer file per RPS naming the request log, which
// holds both documents the print register reads.
class TqbkEnviarLoteRpsComplementar : public TqbkEnviarLoteRPSAbrasf {
 public:
  using TqbkEnviarLoteRPSAbrasf::TqbkEnviarLoteRPSAbrasf;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// The three complementary queries: their ABRASF base with the service's own values.
class TqbkConsultarNFSeComplementar : public TqbkConsultarNFSeAbrasf {
 public:
  using TqbkConsultarNFSeAbrasf::TqbkConsultarNFSeAbrasf;
};
class TqbkConsultarLoteRpsComplementar : public TqbkConsultarLoteRpsAbrasf {
 public:
  using TqbkConsultarLoteRpsAbrasf::TqbkConsultarLoteRpsAbrasf;
};
class TqbkConsultarNFSePorRPSComplementar : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  using TqbkConsultarNFSePorRpsAbrasf::TqbkConsultarNFSePorRpsAbrasf;
};

// An ordinary query and its complementary query run for this command's parameters, their lists
// joined under a root of their own.
class TqbkTemplateConsultarComDadosComplementares : public TqbkCollectionItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string RetornaApelidoConsulta() = 0;
  virtual std::string RetornaApelidoConsultaComplementar() = 0;
  virtual std::string RetornaNoLista() = 0;
  virtual std::string RetornaNoListaComplementar() = 0;
  virtual std::string RetornaNoRaiz() = 0;
  // Runs the city's command of the alias with this command's parameters, copied by name (a name
  // of this command the target calls otherwise through NomeParametroDestino); every parameter the
  // target declares and this command does not is set empty. The answer through ExtrairConteudoXml.
  virtual std::string ExecutarComandoPorApelido(TqbkCustomNFSe* aComponente, const std::string& aApelido);
  // The target's name of one of this command's parameters (the name itself here).
  virtual std::string NomeParametroDestino(const std::string& aNome) { return aNome; }
};

class TqbkConsultarLoteRpsComDadosComplementares : public TqbkTemplateConsultarComDadosComplementares {
 public:
  void RegisterParams() override;
  std::string RetornaApelidoConsulta() override;
  std::string RetornaApelidoConsultaComplementar() override;
  std::string RetornaNoLista() override;
  std::string RetornaNoListaComplementar() override;
  std::string RetornaNoRaiz() override;
};

class TqbkConsultarNFSePorRPSComDadosComplementares : public TqbkTemplateConsultarComDadosComplementares {
 public:
  void RegisterParams() override;
  std::string RetornaApelidoConsulta() override;
  std::string RetornaApelidoConsultaComplementar() override;
  std::string RetornaNoLista() override;
  std::string RetornaNoListaComplementar() override;
  std::string RetornaNoRaiz() override;
};

// Its "TomadorCNPJ" and "IntermediarioCNPJ" are the queries' "TomadorCPFCNPJ" and
// "IntermediarioCPFCNPJ".
class TqbkConsultarNFSeComDadosComplementares : public TqbkTemplateConsultarComDadosComplementares {
 public:
  void RegisterParams() override;
  std::string RetornaApelidoConsulta() override;
  std::string RetornaApelidoConsultaComplementar() override;
  std::string RetornaNoLista() override;
  std::string RetornaNoListaComplementar() override;
  std::string RetornaNoRaiz() override;
  std::string NomeParametroDestino(const std::string& aNome) override;
};

// "EnviarLoteRpsComplementarTX2": parameters "ArquivoTX2" and "NumeroLote". Both messages
// generated from the TX2 and signed, then sent by "EnviarLoteRpsComplementar".
class TqbkEnviarLoteRpsComplementarTX2 : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string GerarDadosComplementares(TqbkCustomNFSe* aComponente);
  virtual std::string GerarLoteRps(TqbkCustomNFSe* aComponente);
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaSalvador : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": the ABRASF register (each note's RPS found by its key) and, when the reply
// holds complementary notes, per note its complementary RPS (from the request log its pointer file
// names) and its complementary note.
class TqbkGerarRegisterXmlNFSe : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;

  virtual void AdicionarRpsComplementar(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice);
  // Empty when the RPS has no pointer file or its request log is missing.
  virtual std::string ObterRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aCnpj,
                                           const std::string& aNumero, const std::string& aSerie,
                                           const std::string& aTipo);
  virtual std::string ExtrairRpsComplementarDoLog(const std::string& aLog, const std::string& aNumero,
                                                  const std::string& aSerie, const std::string& aTipo);
  // The candidate complementary RPS of a log, by local names only; CompararRpsComplementar picks.
  virtual std::string ComandoSelecaoRpsComplementar();
  virtual bool CompararRpsComplementar(const fb::xml::Node& aNo, const std::string& aNumero,
                                       const std::string& aSerie, const std::string& aTipo);
  virtual void AdicionarNfseComplementar(fb::engine::TqbkXPath& aSelecao, int aIndice);

 private:
  // During a run: the reply's complementary notes by number, once they were first looked for.
  std::optional<std::unordered_map<std::string, fb::xml::Node>> complementaresPorNumero_;
};

// "Enviar_ViaProxy": the caller's XML sent unchanged.
class TqbkEnviar_ProxyNFSeSalvador : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": the ABRASF lot query; with "Cabecalho" a SOAP fault (kept in its
// envelope) is reported as "ListaErros", situation "3".
class TqbkConsultarLote_ProxyNFSeSalvador : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "EnviarSincrono_ViaProxy": refused.
class TqbkEnviarSincrono_ProxyNFSeSalvador : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::salvador
