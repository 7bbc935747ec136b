// The NFS-e component's names for the exception family and the free routines that the XML and
// dataset engine holds (fiscal/engine/qbkNFSeException.h, fiscal/engine/qbkNFSeUtils.h): the
// engine derives from the family and calls the routines, so they live there, and NFS-e code
// names them in its own namespace through this header.
#pragma once

#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"

namespace fb::nfse {

// Exceptions
using fb::engine::EqbkException;
using fb::engine::EqbkNFSeException;
using fb::engine::EqbkNFSeFileNotFoundException;
using fb::engine::EqbkNFSeFolderNotFoundException;
using fb::engine::EqbkNFSeSignatureException;
using fb::engine::EqbkNFSeAddressException;
using fb::engine::EqbkNFSeDatasetException;
using fb::engine::EqbkNFSeCollectionException;
using fb::engine::EqbkNFSeUnavailableService;
using fb::engine::EqbkNFSeXmlInvalidoServico;
using fb::engine::EqbkNFSeImpressaoException;
using fb::engine::EqbkNFSeProxyException;
using fb::engine::EqbkNFSeEnvioSincronoInexistente;
using fb::engine::EqbkNFSeEnvioAssincronoInexistente;
using fb::engine::EqbkNFSeOperacaoIndisponivelException;
using fb::engine::EqbkNFSeCheckParams;
using fb::engine::EqbkNFSeUnknownException;
using fb::engine::EqbkNFSeLoadTemplateException;
using fb::engine::EqbkNFSeComunicationServerErrorException;
using fb::engine::EqbkNFSeInutilizarException;
using fb::engine::EqbkNFSeLocaisIniException;
using fb::engine::EqbkNFSeAutorizadaXmlInvalidoException;
using fb::engine::EqbkNFSeMappingDatasetsException;
using fb::engine::EqbkSchemaValidationException;
using fb::engine::EqbkTemplateNotFoundException;
using fb::engine::EqbkCertStoreException;
using fb::engine::EqbkConfigINIException;
using fb::engine::EqbkLogException;

using fb::engine::SetNFSeErrorLogFolder;
using fb::engine::NFSeErrorLogFolder;
using fb::engine::ComoExcecaoNFSe;
using fb::engine::CreateFmt;
using fb::engine::VerificarExcecao;

// Routines
using fb::engine::EConvertError;
using fb::engine::LerValorXPath;
using fb::engine::LiteralXPath;
using fb::engine::FormatarXPath;
using fb::engine::ObterElementoRaiz;
using fb::engine::ObterXmlTag;
using fb::engine::ExtrairCorpoSoap;
using fb::engine::RemoverNamespaces;
using fb::engine::ElementoSemNamespaces;
using fb::engine::ExtrairCData;
using fb::engine::CorrigirTagsEscapadas;
using fb::engine::EscaparXml;
using fb::engine::DesescaparXml;
using fb::engine::DecodificarEntidades;
using fb::engine::LerParametroExtra;
using fb::engine::ValidarMetodoCompativel;
using fb::engine::ValidarTx2;
using fb::engine::ContemAcentoUtf8;
using fb::engine::TextoVazio;
using fb::engine::ExtrairConteudoTag;
using fb::engine::ContarOcorrencias;
using fb::engine::FiltrarCaracteres;
using fb::engine::PreencherTexto;
using fb::engine::AjustarDocumentoCidade;
using fb::engine::RemoverMascaraNumero;
using fb::engine::TextoParaValor;
using fb::engine::ValorParaTexto;
using fb::engine::CodificarUrl;
using fb::engine::XsdDateTimeToDateTime;
using fb::engine::ConverterData;
using fb::engine::FormatarDataXsd;
using fb::engine::ObterDiretorioPrograma;
using fb::engine::ResolverCaminhoPrograma;
using fb::engine::ResolverCaminhoProgramaW;
using fb::engine::ResolverCaminho;
using fb::engine::IncluirBarraFinal;
using fb::engine::NormalizarDiretorio;
using fb::engine::DiretorioExiste;
using fb::engine::ArquivoCustomizado;
using fb::engine::LocalizarArquivo;
using fb::engine::ValidarArquivoPropriedade;
using fb::engine::ValidarPastaPropriedade;
using fb::engine::LerIni;
using fb::engine::LerIniMemoria;
using fb::engine::GravarIniMemoria;
using fb::engine::ApagarDiretorio;
using fb::engine::CarregarCidadesUtils;
using fb::engine::ObterInformacaoMunicipio;

}  // namespace fb::nfse
