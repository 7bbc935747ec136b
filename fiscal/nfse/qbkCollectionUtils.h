// The command bases for the printable form that many municipal systems publish themselves (the
// NFS-e XML carries a link to a page or a PDF), and the check of an outgoing request against the
// XSD that the component's mapping file names.
//
// - TqbkObterLinkImpressao: base of the providers' "ObterLinkImpressaoNfse"; a provider
//   overrides RetornaModeloLink and RetornaXPathLink.
// - TqbkObterPDFImpressao: posts the request built from that link (MontarCorpoRequisicaoPdf) to
//   the PDF print service and writes the answer to "CaminhoCompletoArquivo".
// - TqbkObterPDFExporta: downloads the document behind the link to "CaminhoCompletoArquivo"
//   (providers register it as "ObterPdfExporta").
// Both PDF commands run "ObterLinkImpressaoNfse" by alias through the component, and go through
// the REST object of platform/nfse (HTTPS verified, bounded, a failed download leaves no file).
#pragma once

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

class TqbkCollectionUtils : public TqbkCollectionItem {
 public:
  // The class operation (the ABRASF 2.x proxies call it as TqbkCollectionUtils::ValidarXmlEnvio):
  // only while the component's ValidarEsquemaAntesEnvio is set, the XML must be well formed
  // (EqbkException "XML de envio não é um XML válido"), the mapping file must name the XSD in
  // "ENVIAR"/"XSDFile" (EqbkException "Não foi possível encontrar a arquivo XSD a partir do
  // mapping"), and the XML must satisfy that XSD for its root's namespace (EqbkException "O arquivo
  // contém 1 ou mais erros na validação de esquema:\r\n<first error>"). The XSD is looked up as the
  // mapping file is (LocalizarArquivo, kind 0: the city's folder, the collection's, the base).
  // aArquivoMapping, when not empty, is the mapping file of this check only (a name looked up
  // like the component's, e.g. the synchronous "MappingEnvioSincrono.txt" the message was
  // generated with); the component's setting is never changed.
  static void ValidarXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml,
                              const std::string& aArquivoMapping = std::string());
  // The command's slot of the class operation (component by reference): calls the one above.
  virtual void ValidarXmlEnvio(TqbkCustomNFSe& aComponente, const std::string& aXml);
  // Only while the component's ValidarEsquemaAntesEnvio is set: the XML against the XSD aEsquema
  // of the city's own schema folder (DiretorioEsquemas + Cidade) for aNamespace; the first error
  // raises EqbkException "O arquivo contém 1 ou mais erros na validação de esquema <error>".
  static void ValidarEsquemaCidade(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aNamespace,
                                   const std::string& aEsquema);
};

class TqbkObterLinkImpressao : public TqbkCollectionUtils {
 public:
  void RegisterParams() override;
  // Response := ObterLinkImpressao("XML"); "XML" is required. Failures pass VerificarExcecao.
  // The inherited step is not run: Componente stays unset.
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // Well-formed XML: the value of the node RetornaModeloLink selects; any other text: the text
  // between the tags named by RetornaXPathLink, its character references decoded. When neither
  // gives a link and the text holds escaped markup, the same on the text unescaped once. No link:
  // EqbkNFSeCheckParams "Erro ao obter o link da nfse. Verifique o parâmetro Xml.".
  virtual std::string ObterLinkImpressao(const std::string& aXml);
  // The XPath of the node holding the link, e.g. "//*[local-name()=\"LinkVisualizacaoNfse\"]".
  virtual std::string RetornaModeloLink() = 0;
  // The element whose text is the link when the input is not XML, e.g. "LinkVisualizacaoNfse".
  virtual std::string RetornaXPathLink() = 0;
};

class TqbkObterPDFImpressao : public TqbkCollectionUtils {
 public:
  // "XML", then "CaminhoCompletoArquivo".
  void RegisterParams() override;
  // Posts MontarCorpoRequisicaoPdf(text of RetornaApelidoOrigemPdf for "XML") to the component's
  // EnderecoServicoImpressao (HTTPS
  // only; empty: not configured) and writes the answer to "CaminhoCompletoArquivo"; Response :=
  // that path. Failures of the request (and of the address check) become
  // EqbkNFSeImpressaoException with the same message; those before it pass unchanged.
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The alias of the command whose text (a link) the PDF is made from: "ObterLinkImpressaoNfse".
  // A provider that renders another command's text (a page, an HTML) names that command here.
  virtual std::string RetornaApelidoOrigemPdf();
  // Fixed parameters a provider appends to its request; not called by this base.
  virtual std::string RetornaParametrosPdf() = 0;
  // The print service's request body for the link.
  virtual std::string MontarCorpoRequisicaoPdf(const std::string& aLink) = 0;
};

class TqbkObterPDFExporta : public TqbkCollectionUtils {
 public:
  // "XML", then "CaminhoCompletoArquivo".
  void RegisterParams() override;
  // Downloads the link into "CaminhoCompletoArquivo", following redirects only when the city's
  // "HandleRedirects" says so (default "false"); Response := that path. Failures of the download
  // (and of reading "HandleRedirects") become EqbkNFSeImpressaoException with the same message.
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "true" or "false" in any case, or a decimal number (0 false, any other true); anything else
// raises EqbkNFSeImpressaoException naming the key.
bool LerBooleanoImpressao(const std::string& aTexto, const std::string& aChave);

}  // namespace fb::nfse
