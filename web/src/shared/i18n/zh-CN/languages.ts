// Long labels of transcription languages and translation targets. Language
// names stay in their own script where the product shows them that way.
export default {
  'Auto detect': '自动识别语言',
  Chinese: '中文',
  English: 'English',
  German: '德语',
  Portuguese: '葡萄牙语',
  French: '法语',
  'Hindi (preview)': '印地语（预览）',
} satisfies Record<string, string>;
