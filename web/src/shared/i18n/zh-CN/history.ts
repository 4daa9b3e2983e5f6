// The dictation history kept per account: its failures as the page reports them.
export default {
  'Saved history could not be read': '无法读取已保存的历史记录',
  'History could not be saved': '无法保存历史记录',
  'Invalid dictation history entry': '听写历史记录条目无效',
  'Saved history is unreadable': '已保存的历史记录无法读取',
  'Record was deleted': '该记录已被删除',
  'History could not be deleted': '无法删除历史记录',
  'History could not be reset': '无法重置历史记录',
  'History account ID is required': '需要历史记录的账号 ID',
  'History account unavailable': '历史记录账号不可用',
} satisfies Record<string, string>;
