// The "SIL20" collection: an ABRASF 2.02 municipal system that takes one RPS per lot and has no
// homologation servers. Its command list is its own, made of ABRASF 1.x and 2.x classes: the lot's
// protocol carries the RPS number ("<protocol>_<RPS number>"), the lot query sends the service's
// protocol and picks the note of that RPS out of the answer, every RPS and the lot are signed
// with the Id "1" (so a lot of more than one RPS is refused before it is signed or sent), and the
// note query, the cancellation and the received-notes query are refused.
//
// Every class of the collection is declared here: other providers may derive from them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse::sil20 {

// The refusals of the collection.
inline constexpr const char* kMensagemLoteSIL20 = "Geração de XML em lote não é suportado para o padrão SIL20.";
inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemSincrono = "Envio Síncrono de NFS-e não disponível para este padrão.";
// The code of the message the lot query answers when the lot's reply holds no note of the RPS.
inline constexpr const char* kCodigoLoteInexistente = "SIL20-L01";

class TqbkUtilsSIL20 {
 public:
  // The text cut at every occurrence of any of the delimiter characters: as many pieces as
  // delimiters found plus one, empty pieces kept.
  static std::vector<std::string> Dividir(const std::string& aTexto, const std::string& aDelimitadores);
};

// The three lines (CR LF between them) of the refusal in homologation.
std::string MensagemHomologacaoSIL20();
// EqbkNFSeProxyException with that text when the component's Ambiente is homologation.
void RecusarHomologacaoSIL20(TqbkCustomNFSe* aComponente);
// The number of RPS of a lot (the Rps of its ListaRps; the InfDeclaracaoPrestacaoServico of a
// message without a list); 0 for a text that does not load.
int ContarRpsSIL20(const std::string& aXml);
// EqbkNFSeOperacaoIndisponivelException kMensagemLoteSIL20 for a lot of more than one RPS: every
// RPS would carry the Id "1".
void RecusarLoteSIL20(const std::string& aXml);
// The pieces of a protocol this provider answered: the service's protocol (before the first "_")
// and the RPS number (after it; empty without "_").
std::string ProtocoloServicoSIL20(const std::string& aProtocolo);
std::string NumeroRpsProtocoloSIL20(const std::string& aProtocolo);

// The collection's 20 rows, all with the replace flag on.
TqbkLinhasColecao LinhasSIL20();

// Registered as "SIL20": the rows of LinhasSIL20 on an empty list.
class TqbkSIL20Collection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML" (one RPS, refused otherwise) in "RecepcionarLoteRps.xml", refused in
// homologation. The RPS number (the first Numero of the request) goes after "_" into every
// Protocolo of the reply, which is unescaped and loses its two XML declarations before it is
// logged; the pointer files are the ABRASF 2.x ones, and a failure to write them after an accepted
// lot is recorded, not raised.
class TqbkEnviarLoteRPSSIL20 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;

 private:
  std::string numeroRps_;
};

// "ConsultarLoteRPS": "Protocolo" and "Extras"; "ConsultarLoteRps.xml" (document fragment, IM, the
// service's protocol); a failure while building it is EqbkNFSeCheckParams. The reply becomes a
// ConsultarLoteRpsResposta holding the CompNfse of the protocol's RPS (situation 4), or a message
// list of ours (situation 3) when it holds none; a SOAP fault stays as it came.
class TqbkConsultarLoteRpsSIL20 : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsSIL20();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarSituacaoLoteRPS": refused.
class TqbkConsultarSituacaoLoteSIL20 : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": the ABRASF 2.x query ("ConsultarNfsePorRps.xml" with "Cnpj.xml" or
// "Cpf.xml").
class TqbkConsultarNFSePorRpsSIL20 : public TqbkConsultarNFSePorRpsAbrasf22 {};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xd;".
class TqbkRetornaStringQuebraDeLinhaSIL20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": the ABRASF 2.x register; an RPS is the one of the key's document (padded to
// 14, without "/", "-" and "."), number and type, compared in code; the series is no part of it.
class TqbkGerarRegisterXmlNFSeSil20 : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// The signer of SIL20: every RPS of a lot gets the Id "1" (IdRpsAutomatico).
class TqbkQuoinSIL20 : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the ABRASF 2.x lot signing with both transforms (ModoAssinatura2 3),
// accents kept whatever the component says, the RPS Ids "1" and a LoteRps without Id given "1".
// A lot of more than one RPS is refused before anything is signed.
class TqbkAssinarXMLSIL20 : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinSIL20>(); }
};

// "Enviar_ViaProxy": refused in homologation, else the 1.x send proxy: "EnviarLoteRPS" runs with
// this command's "XML" as it is and "Extras"; the protocol, or "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeSIL20 : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The lot as given.
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeSIL20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": refused in homologation, else the ABRASF 1.x proxy ("ConsultarLoteRPS"
// with "Protocolo" and "Extras"), answered as in ABRASF 1.x.
class TqbkConsultarLote_ProxyNFSeSIL20 : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": refused in homologation, else the ABRASF 1.x proxy.
class TqbkConsultarNFSePorRPS_ProxyNFSeSIL20 : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy": refused.
class TqbkConsultarNota_ProxyNFSeSIL20 : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeSIL20 : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNotasTomadas_ProxyNFSeSIL20 : public TqbkConsultarNotasTomadas_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": a TX2 with more than one "INCLUIRRPS" (any case), given as a file or
// as the text itself ("formato=tx2"), is refused before anything is generated; otherwise the
// ABRASF 1.x proxy generation.
class TqbkGerarXMLPorTX2_ProxyNFSeSIL20 : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::sil20
