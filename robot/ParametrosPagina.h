// A read-only view of the settings page for the document workflows: filled from the page's
// controls at the start of a command, it says what each setting holds, so that no workflow reads
// a widget. The widgets keep their names (the settings file's keys) and only the page touches them.
#pragma once

#include <QString>

namespace robo {

struct ParametrosPagina {
  // Data server.
  QString ipRobo;           // the machine's IP as the robot registers it
  QString portaRobo;        // "Porta do Robo"
  QString portaRoboHttp;    // "Porta do Robo HTTP"
  QString dicionario;       // "Dicionário": the data dictionary's database, as typed

  // Authority and versions.
  bool ambienteProducao = false;        // "Ambiente Sefaz": second entry
  bool versaoNFePrimeira = true;        // "Versão NF-e" at its first entry (NF-e 4.00)
  bool versaoEsquemaPrimeira = true;    // "Versão Esquema Sefaz" at its first entry
  QString tipoCertificado = "File";     // "Tipo Certificado", as the item's text
  QString fusoHorario = "-03:00";       // "Fuso Horário", as the item's text

  // Switches.
  bool validarEsquemaNFe = true;        // "Validar Esquema NF-e Antes Envio ?"
  bool validarEsquemaDPEC = false;      // "Validar Esquema NF-e DPEC Antes Envio ?"
  bool validarEsquemaCCe = false;       // "Validar Esquema CC-e Antes Envio ?"
  bool guardarPdfPasta = false;         // "Guardar PDF Danfe na pasta ?"
  bool guardarPdfBanco = true;          // "Guardar PDF Danfe no Banco de Dados"
  bool imprimirLogoParceiro = false;    // "Imprimir Logo Parceiro ?"
  bool impressaoFrenteVerso = false;    // "Impressão Frente e Verso ?"
  bool imprimirDuplicata = false;       // "Imprimir Duplicata em Inf. Complementares ?"

  // Templates, logos and DANFE layout.
  QString gabaritoDanfe;                // "Gabarito Padrão da DANFE"
  QString logoEmitente;                 // "Logo Emitente"
  QString logoEmitenteCCe;              // "Logo Emitente CC-e"
  int copiasDanfe = 1;                  // "Quantidade Copias Danfe"
  int infCplMaxColunas = 1;             // "Maximo Colunas(Caracteres)"
  int infCplMaxLinhas = 1;              // "Maximo Linhas"
  int tipoAlteracao = 0;                // "Tipo Alteração" of "Editar Modelo DANFE" (-1: none)
  QString tipoAlteracaoTexto;           // its item's text

  // MDF-e.
  bool validarEsquemaMDFe = false;      // "Validar Esquema MDF-e Antes Envio ?"
  QString gabaritoMDFe;                 // "Gabarito da MDF-e"
  int copiasDamdfe = 1;                 // "Quantidade Copias DAMDFE"
  bool emitirDamdfe = false;            // "Emissão da DAMDFE Após Processamento"
  bool enviarEmailMDFe = false;         // "MDF-e - Envio de e-Mail Após Emissão"
  bool emitirNFSe = false;              // "Emissão da NFS-e Após Processamento"
  bool enviarEmailNFSe = false;         // "NFS-e - Envio de e-Mail Após Emissão"
  QString brasaoCidade;                 // "Brasão da Cidade"
  QString tituloNFSe;                   // "Título do RPS/NFSe"

  // CT-e.
  QString versaoCTe = "vm300";          // "Versão CT-e", as the item's text
  bool validarEsquemaCTe = false;       // "Validar Esquema CT-e Antes Envio ?"
  int copiasDacte = 1;                  // "Quantidade Copias DACTE"
  QString gabaritoDacte;                // "Gabarito da DACTE"
  bool emitirDacte = false;             // "Emissão da DACTE Após Processamento"
  bool enviarEmailCTe = false;          // "CT-e - Envio de e-Mail Após Emissão"

  // Printing.
  bool emitirDanfe = true;              // "Emissão da DANFE Após Processamento"
  bool relatorioVinculado = false;      // "Emissão de Relatorio Vinculado Após DANFE"
  bool logsExtendidos = false;          // "Produzir Logs Extendidos"

  // E-mail ("Conf. E-Mail", "Tipos de envio de emails").
  enum class TipoEmail { Padrao, Nimbra, Microsoft };
  bool enviarEmailNFe = false;          // "NF-e - Envio de e-Mail Após Emissão"
  bool enviarEmailCCe = false;          // "CC-e - Envio de e-Mail Após Emissão"
  QString servidorSmtp;                 // "Servidor SMTP"
  QString portaSmtp;                    // "Porta SMTP" (integer text)
  QString usuarioEmail;                 // "Usuário do E-Mail"
  QString senhaEmail;                   // "Senha"
  bool requerAutenticacao = false;      // "Requer Autenticação"
  QString emailRemetente;               // "E-Mail Remetente"
  QString emailCC;                      // "Email CC"
  QString assuntoEmail;                 // the subject field
  QString mensagemEmail;                // "Mensagem no E-Mail"
  bool corpoHtml = false;               // "Conteudo do Corpo do e-mail em HTML"
  bool envioParalelo = false;           // "Envio paralelo"
  bool retentativasEmail = false;       // "Ativar Re-tentativas"
  int tentativasEmail = 3;              // its number of attempts
  TipoEmail tipoEmail = TipoEmail::Padrao;
  QString locatario, clientId, clientSecret, scope, urlToken, urlEmail;  // Graph fields
};

}  // namespace robo
