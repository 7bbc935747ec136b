// The recipient XML files of the NF-e component and the readers of its request and reply logs.
//
// The component keeps no request or reply in memory between operations: it writes them as log
// files and composes afterwards, from those logs, the files the issuer keeps and sends on:
//   <key>-nfe.xml / <key>-den.xml   the signed note with its protocol (nfeProc), authorised / denied
//   Erro-<key>                      why the nfeProc could not be composed
//   a file the caller names         the cancellation (procCancNFe, or procEventoNFe of the event)
// The link files of the recipient folder (named by a receipt or a key, holding
// "env-lot=<send log>") tie a reply to its send log; they are removed once the files of their
// notes were written. A log argument is a file name when it is an absolute path, else a name in
// the log folder when such a file exists (letter case ignored), else the XML text itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/nfe/base/qbkNFeType.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfe {

// Readers of the log files: class operations only.
class TqbkNFeXMLLogs {
 public:
  static std::string CarregarLog(const std::string& log, const std::string& pasta);
  // The element children of the log's root, each as XML; an empty log or one without children
  // raises as ObterNFe does.
  static std::vector<std::string> ListarFilhos(const std::string& logEnvio, const std::string& diretorioLogErro,
                                               const std::string& diretorioLog);
  // Every infProt element of a reply log.
  static std::vector<std::string> ListarInfProt(const std::string& logRetorno, const std::string& diretorioLog);
  // The child element of the send log's root that is the note of the key: its own infNFe's Id is
  // "NFe" + the key (a note that only cites the key is another note); empty when none is.
  static std::string ObterNFe(const std::string& chave, const std::string& logEnvio, const std::string& diretorioLogErro,
                              const std::string& diretorioLog);
  static std::string ObterInfProtPorChave(const std::string& chave, const std::string& logRetorno,
                                          const std::string& diretorioLogErro, const std::string& diretorioLog);
  static std::string ObterInfProt(const std::string& chave, const std::string& logRetorno,
                                  const std::string& diretorioLog);
  static void ObterChavesPorCStat(const std::string& logRetorno, int cStat, const std::string& diretorioLogErro,
                                  const std::string& diretorioLog, std::vector<std::string>* lista);
  // The chNFe of each protocol (protNFe) of a reply text whose cStat is one of the codes: code by
  // code in the order given, each in the reply's order. Raises as the reply's parse does.
  static std::vector<std::string> ChavesPorCStat(const std::string& retorno, const std::vector<int>& codigos);
  static void ObterChavesDoLog(const std::string& log, std::vector<std::string>* lista,
                               const std::string& diretorioLogErro, const std::string& diretorioLog);
};

// A receipt number (15 digits) or an access key (44 digits): the only texts of a reply that may
// name a file of the recipient folder.
bool NumeroNomeiaArquivo(const std::string& numero);

// Writes a recipient file: the text with CR LF line ends and one CR LF at the end, replaced
// atomically; on failure the utility object's write is tried, then the first failure raises
// (EqbkException, over the second's failure nested).
void GravarArquivoDestinatario(const std::string& texto, const std::string& arquivo);

// The nfeProc of the notes of a send log and their protocols.
class TqbkNFeXmlDestinatario {
 public:
  TqbkNFeXmlDestinatario();
  ~TqbkNFeXmlDestinatario();

  fb::platform::TqbkNFeKarstUtils& KarstUtils() { return *karstUtils_; }
  TqbkNFeXMLLogs Logs;
  std::string LogRetornoLote;  // reply of a receipt query (retConsReciNFe)
  // The text of LogRetornoLote's file, when the caller holds it: read in its place, not copied.
  const std::string* RetornoLoteEmMemoria = nullptr;
  std::string LogEnvio;        // send log: content or file name
  std::string ArquivoDestino;  // file to write; empty: none chosen yet
  std::string LogConsulta;     // reply of a situation query (retConsSitNFe) or a synchronous send
  std::string DiretorioXml;    // recipient folder, with its separator
  std::string DiretorioLog;    // log folder, with its separator
  std::string Chave;
  std::string Template;        // "envioxml_dest.xml"
  TOnXmlDestinatarioEvent OnXmlGerado;
  bool GravarArquivo = true;

  void SetLogRetornoLote(const std::string& v) { LogRetornoLote = v; }
  void SetRetornoLoteEmMemoria(const std::string* v) { RetornoLoteEmMemoria = v; }
  void SetLogEnvio(const std::string& v) { LogEnvio = v; }
  void SetArquivoDestino(const std::string& v) { ArquivoDestino = v; }
  void SetLogConsulta(const std::string& v) { LogConsulta = v; }
  void SetDiretorioXml(const std::string& v);
  void SetDiretorioLog(const std::string& v);
  void SetChave(const std::string& v) { Chave = v; }
  void SetTemplate(const std::string& v) { Template = v; }
  void SetGravarArquivo(bool v) { GravarArquivo = v; }
  void SetOnXmlGerado(TOnXmlDestinatarioEvent e) { OnXmlGerado = std::move(e); }

  // Composes the file of Chave, writes it (unless GravarArquivo is off) and returns its text.
  std::string GerarXml();
  // Every file of a receipt (its link file gives the send log) or of one key.
  void GerarArquivos(const std::string& numero, const std::string& diretorioLogErro);

 private:
  std::string Compor(const std::string& diretorioLogErro);
  // The receipt reply's text: the one held in memory, else LogRetornoLote read into `lido`.
  const std::string& TextoRetornoLote(std::string& lido);
  std::string ProtocoloSituacao(const std::string& diretorioLogErro);
  void Gravar(const std::string& texto);
  std::string gerarXml(const std::string& diretorioLogErro);

  // The lists of the two logs last read: the keys of a batch are composed one after the other
  // from the same logs, each read and listed once per operation.
  struct TListaLog {
    std::string fonte;
    std::vector<std::string> itens;
    std::vector<std::string> ids;  // of the notes: each item's infNFe Id, once read
    bool lida = false;
  };
  TListaLog notas_, protocolos_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> karstUtils_;
};

// The cancellation file of an old-style cancellation (infCanc / retCancNFe): procCancNFe.
class TqbkNFeXmlCancelamentoDestinatario {
 public:
  std::string Chave;
  std::string Pedido;
  std::string Retorno;
  std::string Template;  // "cancxml_dest.xml"
  std::string DiretorioLogErro;

  void SetPedido(const std::string& v);
  void SetRetorno(const std::string& v);
  std::string GerarXml();
};

// The cancellation file of a cancellation event: procEventoNFe.
class TqbkNFeEventoXmlCancelamentoDestinatario {
 public:
  TqbkNFeEventoXmlCancelamentoDestinatario();
  ~TqbkNFeEventoXmlCancelamentoDestinatario();

  std::string IdEsperado;     // "110111" + key + sequence
  std::string PedidoEvento;   // the evento element of the request
  std::string RetornoEvento;  // the answer or its retEvento element
  std::string Template;       // "eventoxml_dest.xml"
  std::string DiretorioLogErro;

  void SetIdEsperado(const std::string& v) { IdEsperado = v; }
  void SetPedidoEvento(const std::string& v);
  void SetRetornoEvento(const std::string& v);
  void SetTemplate(const std::string& v) { Template = v; }
  void SetDiretorioLogErro(const std::string& v) { DiretorioLogErro = v; }
  std::string GerarXml();

 private:
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> karstUtils_;
};

// The file of a recipient's manifest event: procEventoNFe.
class TqbkNFeEventoXmlManifestacaoDestinatario {
 public:
  TqbkNFeEventoXmlManifestacaoDestinatario();
  ~TqbkNFeEventoXmlManifestacaoDestinatario();

  std::string IdEsperado;
  std::string PedidoEvento;
  std::string RetornoEvento;
  std::string Template;    // "manxmlevento_dest.xml"
  std::string TipoEvento;  // the manifest's tpEvento; set before PedidoEvento
  std::string DiretorioLogErro;

  void SetTipoEvento(const std::string& v) { TipoEvento = v; }
  void SetPedidoEvento(const std::string& v);
  void SetRetornoEvento(const std::string& v);
  void SetTemplate(const std::string& v) { Template = v; }
  void SetIdEsperado(const std::string& v) { IdEsperado = v; }
  std::string GerarXml(const std::string& diretorioLogErro);

 private:
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> karstUtils_;
};

// The cancellation recipient XML of a key from its request and answer logs (each a file name or
// the text); written to `arquivoSaida` when one is named. The recipient folder is not used.
std::string GerarXmlCancelamentoDestinatario(const std::string& chave, const std::string& logPedido,
                                             const std::string& logRetorno, const std::string& diretorioLog,
                                             const std::string& diretorioTemplates, const std::string& uf,
                                             const std::string& diretorioXml, const std::string& arquivoSaida,
                                             TVersaoManual versao, const std::string& diretorioLogErro);

}  // namespace fb::nfe
