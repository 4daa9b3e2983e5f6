// Words for the state of a dictation, shown by both pages.
export default {
  Recording: '正在录音',
  'Transcribing…': '正在转写…',
  Inserted: '已填入',
  'Text is ready': '文字已生成',
  'Recording will end at 5 minutes.': '录音将在 5 分钟时结束。',
} satisfies Record<string, string>;
